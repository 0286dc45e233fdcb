// The device's draws at 1920 x 1080: a full-screen textured blit, a 9-tap blur pass and a
// scene pass of 20 alpha-blended layers, that pass again with its tint written into the
// program (its parameter buffer still bound, unread) and without any parameter buffer, which
// tell what the layers' uniforms cost apart from their pixels. The timed loop is the Vulkan device on lavapipe
// (ms, cpu_ms: wall and processor time of the whole process per frame). Beside it, in the
// same process (so the same processor affinity and thread settings: LP_NUM_THREADS left as
// it is, both drivers spreading a frame over every processor they may use), Mesa's
// llvmpipe through EGL draws the same pass in GLSL ES; the two take turns of a few frames
// each, and x_llvmpipe and x_llvmpipe_cpu are the ratios of the turns' medians
// (turns_vulkan_ms against llvmpipe_ms): on a shared machine, load then falls on both
// alike. own_cpu_ms is the application's own processor time per frame: encoding on the
// calling thread and turning the commands into a Vulkan submission, without the driver's
// work. Pin the run with taskset to compare alike on a busy machine.

#include "core/shader/WEShaderTranslator.h"
#include "platform/gpu/BlendMode.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/GlesReference.h"
#include "platform/gpu/RenderCommandEncoder.h"
#include "platform/gpu/vulkan/VulkanDevice.h"
#include "testing/ReferenceEffects.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using namespace vorlith::platform::gpu;
using vorlith::testing::referenceEffects;
using vorlith::testing::referenceGlslPrelude;
using vorlith::testing::referenceGlslVertex;
using vorlith::testing::referenceImage;

constexpr int width = 1920;
constexpr int height = 1080;

struct PassSpec {
    const char* metalFragment;
    const char* glslFragment;
    std::array<float, 16> parameters;
    bool linear;
    bool blended;
    int layers;
    // False: the Vulkan program declares no parameter buffer, so none is bound to its draws.
    bool bindsParameters = true;
};

const char* blitMetal =
    R"(fragment float4 effect_fragment(EffectOut in [[stage_in]], texture2d<float> image [[texture(0)]],
                                sampler smp [[sampler(0)]]) {
    return image.sample(smp, in.uv);
})";
const char* blitGlsl = "void main() { o_colour = texture(u_image, v_uv); }";
const char* layerMetal =
    R"(fragment float4 effect_fragment(EffectOut in [[stage_in]], texture2d<float> image [[texture(0)]],
                                sampler smp [[sampler(0)]], constant Params& params [[buffer(0)]]) {
    float4 c = image.sample(smp, in.uv);
    return float4(c.rgb * params.values[0].rgb, params.values[0].w);
})";
const char* layerGlsl = R"(void main() {
    vec4 c = texture(u_image, v_uv);
    o_colour = vec4(c.rgb * u_params[0].rgb, u_params[0].w);
})";

// The same layer with its tint and alpha written into the program: no buffer is bound, so
// what the draws cost without their uniforms shows beside the pass that reads them.
const char* fixedLayerMetal =
    R"(fragment float4 effect_fragment(EffectOut in [[stage_in]], texture2d<float> image [[texture(0)]],
                                sampler smp [[sampler(0)]]) {
    float4 c = image.sample(smp, in.uv);
    return float4(c.rgb * float3(0.9, 0.8, 0.7), 0.5);
})";
const char* fixedLayerGlsl = R"(void main() {
    vec4 c = texture(u_image, v_uv);
    o_colour = vec4(c.rgb * vec3(0.9, 0.8, 0.7), 0.5);
})";

// Drawn over what is there by the source's alpha.
const BlendFactors translucent{BlendFactor::sourceAlpha, BlendFactor::sourceAlpha, BlendFactor::oneMinusSourceAlpha,
                               BlendFactor::oneMinusSourceAlpha};

PassSpec blit() { return {blitMetal, blitGlsl, {}, false, false, 1}; }
PassSpec blur() {
    const auto& effect = referenceEffects()[0];
    PassSpec spec{effect.metalFragment, effect.glslFragment, effect.parameters, true, false, 1};
    spec.parameters[0] = 1.0f / width;
    return spec;
}
PassSpec scene() { return {layerMetal, layerGlsl, {0.9f, 0.8f, 0.7f, 0.5f}, true, true, 20}; }
PassSpec fixedScene() { return {fixedLayerMetal, fixedLayerGlsl, {}, true, true, 20}; }
PassSpec unboundScene() { return {fixedLayerMetal, fixedLayerGlsl, {}, true, true, 20, false}; }

// The pass's pipeline on the Vulkan device, its program without the parameter buffer.
std::shared_ptr<RenderPipelineState> unboundPipeline(Device& device, const PassSpec& spec) {
    std::string library = vorlith::testing::referenceVulkanLibrary(spec.glslFragment);
    const std::string parameters =
        "layout(set = 1, binding = 0, std430) readonly buffer Params { vec4 u_params[4]; };\n";
    if (const auto at = library.find(parameters); at != std::string::npos) library.erase(at, parameters.size());
    const auto made = device.makeLibrary(library);
    RenderPipelineDescriptor descriptor;
    descriptor.label = "bench unbound";
    descriptor.vertexFunction = made->makeFunction("effect_vertex");
    descriptor.fragmentFunction = made->makeFunction("effect_fragment");
    VertexDescriptor vertices;
    vertices.attributes[0] = {VertexFormat::float2, 0, 0};
    vertices.attributes[1] = {VertexFormat::float2, 8, 0};
    vertices.layouts[0] = {16};
    descriptor.vertexDescriptor = vertices;
    descriptor.colorAttachment =
        colorAttachment(PixelFormat::bgra8Unorm, spec.blended ? std::optional(translucent) : std::nullopt);
    return device.makeRenderPipelineState(descriptor);
}

// Processor time of the whole process so far, user and system, in milliseconds.
double processorMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Processor time of the calling thread so far, in milliseconds.
double threadMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

double memcpyMilliseconds() {
    std::vector<std::uint8_t> from(std::size_t{width} * height * 4, 7);
    std::vector<std::uint8_t> to(from.size());
    const auto start = std::chrono::steady_clock::now();
    constexpr int rounds = 20;
    for (int i = 0; i < rounds; ++i) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / rounds;
}

struct Timing {
    double ms = 0;
    double cpuMs = 0;
};

// The pass on llvmpipe, ready to draw; none where OpenGL ES through EGL cannot be had.
class LlvmpipeFrames {
public:
    // A pass without layers stands for none.
    explicit LlvmpipeFrames(const PassSpec& spec) {
        if (spec.layers == 0) return;
        static const std::unique_ptr<GlesReference> opened = GlesReference::open();
        reference_ = opened.get();
        if (!reference_) return;
        GlesReference::Draw draw;
        draw.vertexShader = referenceGlslVertex;
        draw.fragmentShader = std::string(referenceGlslPrelude) + spec.glslFragment;
        draw.vertices = vorlith::testing::referenceQuad;
        draw.images.push_back({width, height, referenceImage(width, height), spec.linear, false});
        draw.samplerNames = {"u_image"};
        draw.uniforms["u_params"] = std::vector<float>(spec.parameters.begin(), spec.parameters.end());
        draw.alphaBlending = spec.blended;
        draws_.assign(static_cast<std::size_t>(spec.layers), draw);
    }
    bool available() const { return reference_ != nullptr; }

    // `frames` frames drawn back to back (each clears, draws and waits with glFinish): the
    // wall and processor time of one. The program's build, the upload and the read-back
    // around them are not counted.
    Timing frames(int frames) {
        (void)reference_->render(width, height, {0, 0, 0, 1}, draws_, frames);
        return {reference_->lastFrameSeconds() * 1000, reference_->lastFrameProcessorSeconds() * 1000};
    }

private:
    GlesReference* reference_ = nullptr;
    std::vector<GlesReference::Draw> draws_;
};

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values.empty() ? 0 : values[values.size() / 2];
}

// Records and runs one frame of the pass on a device, waiting for it.
class PassFrames {
public:
    PassFrames(const std::shared_ptr<Device>& device, const PassSpec& spec) : spec_(spec) {
        queue_ = device->makeCommandQueue();
        pipeline_ =
            !spec.bindsParameters && device->shaderLanguage() == ShaderLanguage::glsl450
                ? unboundPipeline(*device, spec)
                : vorlith::testing::makeReferencePipeline(*device, spec.metalFragment, "bench",
                                                          spec.blended ? std::optional(translucent) : std::nullopt,
                                                          PixelFormat::bgra8Unorm, spec.glslFragment);
        image_ = device->makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, width, height, false));
        image_->replaceRegion({{0, 0, 0}, {width, height, 1}}, 0, referenceImage(width, height),
                              std::uint64_t{width} * 4);
        SamplerDescriptor filtering;
        filtering.minFilter = filtering.magFilter =
            spec.linear ? SamplerMinMagFilter::linear : SamplerMinMagFilter::nearest;
        sampler_ = device->makeSamplerState(filtering);
        quad_ = vorlith::testing::makeReferenceQuad(*device);
        TextureDescriptor targetDescriptor =
            TextureDescriptor::texture2D(PixelFormat::bgra8Unorm, width, height, false);
        targetDescriptor.usage = TextureUsage::renderTarget | TextureUsage::shaderRead;
        target_ = device->makeTexture(targetDescriptor);
    }

    // The command buffer's error, empty on success.
    std::string frame() {
        const auto commands = queue_->makeCommandBuffer();
        RenderPassDescriptor pass;
        pass.colorAttachment.texture = target_;
        pass.colorAttachment.loadAction = LoadAction::clear;
        {
            const auto encoder = commands->makeRenderCommandEncoder(pass);
            encoder->setRenderPipelineState(pipeline_);
            encoder->setVertexBuffer(quad_, 0, 0);
            encoder->setFragmentTexture(image_, 0);
            encoder->setFragmentSamplerState(sampler_, 0);
            encoder->setFragmentBytes(std::span(reinterpret_cast<const std::uint8_t*>(spec_.parameters.data()), 64), 0);
            for (int layer = 0; layer < spec_.layers; ++layer)
                encoder->drawPrimitives(PrimitiveType::triangleStrip, 0, 4);
            encoder->endEncoding();
        }
        commands->commit();
        commands->waitUntilCompleted();
        return commands->error() ? commands->error()->what() : "";
    }

private:
    PassSpec spec_;
    std::shared_ptr<CommandQueue> queue_;
    std::shared_ptr<RenderPipelineState> pipeline_;
    std::shared_ptr<Texture> image_;
    std::shared_ptr<SamplerState> sampler_;
    std::shared_ptr<Buffer> quad_;
    std::shared_ptr<Texture> target_;
};

// The Vulkan device on lavapipe, made once for the run; none (with the reason printed)
// where the machine has no Vulkan driver.
const std::shared_ptr<Device>& vulkanDevice() {
    static const std::shared_ptr<Device> device = [] {
        vulkan::VulkanDevice::Options options;
        options.context.preference = vulkan::DevicePreference::software;
        std::string reason;
        auto made = vulkan::VulkanDevice::make(options, reason);
        if (!made) std::fprintf(stderr, "No Vulkan device: %s\n", reason.c_str());
        return std::shared_ptr<Device>(made);
    }();
    return device;
}

void runPass(benchmark::State& state, const PassSpec& spec) {
    const std::shared_ptr<Device>& device = vulkanDevice();
    if (!device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    auto& vulkanImplementation = static_cast<vulkan::VulkanDevice&>(*device);
    PassFrames passFrames(device, spec);
    const auto frame = [&] {
        if (const std::string error = passFrames.frame(); !error.empty()) state.SkipWithError(error.c_str());
    };
    // Frames of the pass on the Vulkan device: the wall and processor time of one.
    const auto vulkanFrames = [&](int frames) {
        const double processorBefore = processorMilliseconds();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) frame();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return Timing{ms / frames, (processorMilliseconds() - processorBefore) / frames};
    };
    frame();  // builds the pipeline and uploads
    const double copy = memcpyMilliseconds();

    // The two drivers take turns, a few frames each, so that a shared machine's load falls
    // on both alike; each ratio is of the medians of the turns.
    // VORLITH_BENCH_VULKAN_ONLY=1 leaves llvmpipe out, for a profile of the Vulkan frames.
    const char* vulkanOnly = std::getenv("VORLITH_BENCH_VULKAN_ONLY");
    LlvmpipeFrames llvmpipe(vulkanOnly != nullptr && *vulkanOnly == '1' ? PassSpec{} : spec);
    std::vector<double> vulkanMs, vulkanCpuMs, llvmpipeMs, llvmpipeCpuMs;
    const int framesPerTurn = spec.layers > 1 ? 2 : 8;
    for (int turn = 0; turn < 7 && llvmpipe.available(); ++turn) {
        const Timing vulkanTurn = vulkanFrames(framesPerTurn);
        const Timing llvmpipeTurn = llvmpipe.frames(framesPerTurn);
        vulkanMs.push_back(vulkanTurn.ms);
        vulkanCpuMs.push_back(vulkanTurn.cpuMs);
        llvmpipeMs.push_back(llvmpipeTurn.ms);
        llvmpipeCpuMs.push_back(llvmpipeTurn.cpuMs);
    }

    double total = 0;
    const double processorBefore = processorMilliseconds();
    const double threadBefore = threadMilliseconds();
    const std::uint64_t recordingBefore = vulkanImplementation.recordingNanoseconds();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        frame();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        total += seconds;
        state.SetIterationTime(seconds);
    }
    const auto iterations = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    const double cpuMs = (processorMilliseconds() - processorBefore) / iterations;
    const double ms = total * 1000 / iterations;
    state.counters["ms"] = ms;
    state.counters["cpu_ms"] = cpuMs;
    // Encoding on this thread, and turning the commands into a submission on the queue's.
    state.counters["own_cpu_ms"] =
        (threadMilliseconds() - threadBefore) +
        static_cast<double>(vulkanImplementation.recordingNanoseconds() - recordingBefore) / 1e6;
    state.counters["own_cpu_ms"] = state.counters["own_cpu_ms"] / iterations;
    state.counters["memcpy_ms"] = copy;
    state.counters["x_memcpy"] = ms / copy;
    if (!llvmpipeMs.empty()) {
        state.counters["turns_vulkan_ms"] = median(vulkanMs);
        state.counters["turns_vulkan_cpu_ms"] = median(vulkanCpuMs);
        state.counters["llvmpipe_ms"] = median(llvmpipeMs);
        state.counters["llvmpipe_cpu_ms"] = median(llvmpipeCpuMs);
        state.counters["x_llvmpipe"] = median(vulkanMs) / median(llvmpipeMs);
        state.counters["x_llvmpipe_cpu"] = median(vulkanCpuMs) / median(llvmpipeCpuMs);
    }
}

void BM_Blit1080p(benchmark::State& state) { runPass(state, blit()); }
BENCHMARK(BM_Blit1080p)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

void BM_Blur9Tap1080p(benchmark::State& state) { runPass(state, blur()); }
BENCHMARK(BM_Blur9Tap1080p)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

void BM_Scene20AlphaLayers1080p(benchmark::State& state) { runPass(state, scene()); }
BENCHMARK(BM_Scene20AlphaLayers1080p)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

void BM_Scene20FixedAlphaLayers1080p(benchmark::State& state) { runPass(state, fixedScene()); }
BENCHMARK(BM_Scene20FixedAlphaLayers1080p)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

void BM_Scene20UnboundAlphaLayers1080p(benchmark::State& state) { runPass(state, unboundScene()); }
BENCHMARK(BM_Scene20UnboundAlphaLayers1080p)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

// A translated item shader whose every pixel indexes arrays at computed places and
// divides integers: what the translator's clamps and safe division cost. first_frame_ms is
// translation, the program's compile to SPIR-V, the pipeline and the first frame; ms is a
// frame.
const char* indexingVertex = R"(attribute vec3 a_Position;
attribute vec2 a_TexCoord;
varying vec2 v_TexCoord;
void main() { gl_Position = vec4(a_Position, 1.0); v_TexCoord = a_TexCoord; }
)";
const char* indexingFragment = R"(uniform float g_Weights[9];
uniform float g_Step;
varying vec2 v_TexCoord;
float tap(float w[9], int k) { return w[k] * 0.5; }
void main() {
    vec4 acc = vec4(0.0);
    int base = int(v_TexCoord.x * 1000.0) + int(v_TexCoord.y * 700.0);
    for (int i = 0; i < 9; i++) {
        int k = (base + i) % 9;
        int j = (base / (i + 1)) % 9;
        acc += vec4(g_Weights[k], tap(g_Weights, j), float(k) / 9.0, 1.0) * g_Step;
    }
    gl_FragColor = acc;
}
)";

void BM_TranslatedIndexing1080p(benchmark::State& state) {
    const std::shared_ptr<Device>& device = vulkanDevice();
    if (!device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const auto firstStart = std::chrono::steady_clock::now();
    const vorlith::WEShaderProgram program = vorlith::WEShaderTranslator::translate(
        indexingVertex, indexingFragment, {}, [](const std::string&) { return std::optional<std::string>(); }, {},
        vorlith::WEShaderLanguage::glsl450);
    const double translateMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - firstStart).count();
    const auto queue = device->makeCommandQueue();
    const auto library = device->makeLibrary(program.glsl);
    RenderPipelineDescriptor descriptor;
    descriptor.label = "indexing";
    descriptor.vertexFunction = library->makeFunction(vorlith::WEShaderProgram::vertexFunctionName);
    descriptor.fragmentFunction = library->makeFunction(vorlith::WEShaderProgram::fragmentFunctionName);
    VertexDescriptor vertices;
    for (const auto& attribute : program.attributes) {
        vertices.attributes[static_cast<std::uint32_t>(attribute.index)] = {
            attribute.format == "float3" ? VertexFormat::float3 : VertexFormat::float2,
            static_cast<std::uint32_t>(attribute.offset), 0};
    }
    vertices.layouts[0] = {static_cast<std::uint32_t>(program.vertexStride)};
    descriptor.vertexDescriptor = vertices;
    descriptor.colorAttachment = colorAttachment(PixelFormat::bgra8Unorm);
    const auto pipeline = device->makeRenderPipelineState(descriptor);
    std::vector<float> corners{-1, 1, 0, 0, 0, 1, 1, 0, 1, 0, -1, -1, 0, 0, 1, 1, -1, 0, 1, 1};
    std::vector<std::uint8_t> quad(corners.size() * 4);
    std::memcpy(quad.data(), corners.data(), quad.size());
    const auto buffer = device->makeBuffer(quad);
    std::vector<std::uint8_t> uniforms(static_cast<std::size_t>(std::max<std::int64_t>(program.uniformBufferSize, 16)));
    for (const auto& uniform : program.uniforms) {
        for (std::int64_t i = 0; i < uniform.arrayCount.value_or(1); ++i) {
            const float value = uniform.name == "g_Step" ? 0.1f : 0.1f * static_cast<float>(i + 1);
            std::memcpy(uniforms.data() + uniform.offset + i * uniform.stride, &value, 4);
        }
    }
    TextureDescriptor targetDescriptor = TextureDescriptor::texture2D(PixelFormat::bgra8Unorm, width, height, false);
    targetDescriptor.usage = TextureUsage::renderTarget | TextureUsage::shaderRead;
    const auto target = device->makeTexture(targetDescriptor);
    const auto frame = [&] {
        const auto commands = queue->makeCommandBuffer();
        RenderPassDescriptor pass;
        pass.colorAttachment.texture = target;
        pass.colorAttachment.loadAction = LoadAction::clear;
        {
            const auto encoder = commands->makeRenderCommandEncoder(pass);
            encoder->setRenderPipelineState(pipeline);
            encoder->setVertexBuffer(buffer, 0, 0);
            encoder->setVertexBytes(uniforms, vorlith::WEShaderProgram::uniformBufferIndex);
            encoder->setFragmentBytes(uniforms, vorlith::WEShaderProgram::uniformBufferIndex);
            encoder->drawPrimitives(PrimitiveType::triangleStrip, 0, 4);
            encoder->endEncoding();
        }
        commands->commit();
        commands->waitUntilCompleted();
        if (commands->error()) state.SkipWithError(commands->error()->what());
    };
    frame();
    const double firstMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - firstStart).count();
    double total = 0;
    const double processorBefore = processorMilliseconds();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        frame();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        total += seconds;
        state.SetIterationTime(seconds);
    }
    const auto iterations = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["ms"] = total * 1000 / iterations;
    state.counters["cpu_ms"] = (processorMilliseconds() - processorBefore) / iterations;
    state.counters["translate_ms"] = translateMs;
    state.counters["first_frame_ms"] = firstMs;
}
BENCHMARK(BM_TranslatedIndexing1080p)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

}  // namespace
