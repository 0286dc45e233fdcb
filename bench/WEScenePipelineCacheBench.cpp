// The pipeline cache filling 50 pipelines of translated scene shaders (GLSL libraries
// compiled to SPIR-V, then pipelines) on a Vulkan device (the GPU, else lavapipe): cold (a
// new device with an empty pipeline cache folder) and warm (a new device over the pipeline
// cache the cold fill saved). The reference is the same device making the same 50 libraries
// and pipelines one after the other, without the pool, from an empty folder: the least a
// cold fill without a pool can cost. Each run prints seconds and the ratios to the reference.

#include "core/shader/WEShaderTranslator.h"
#include "platform/gpu/Library.h"
#include "platform/gpu/RenderPipelineState.h"
#include "platform/gpu/vulkan/VulkanDevice.h"
#include "scene/resources/WEScenePipelineCache.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vorlith;
namespace fs = std::filesystem;
namespace gpu = platform::gpu;
using Clock = std::chrono::steady_clock;

constexpr int kPipelines = 50;

const char* vertexShader = R"(
uniform mat4 g_ModelViewProjectionMatrix;
attribute vec3 a_Position;
attribute vec2 a_TexCoord;
varying vec2 v_TexCoord;
void main() {
    gl_Position = mul(vec4(a_Position, 1.0), g_ModelViewProjectionMatrix);
    v_TexCoord = a_TexCoord;
}
)";

// Fifty programs that differ in their arithmetic, as the effects of one scene do.
std::string fragmentShader(int variant) {
    return R"(
uniform sampler2D g_Texture0;
uniform float g_Alpha;
uniform float g_Time;
varying vec2 v_TexCoord;
void main() {
    vec4 color = texSample2D(g_Texture0, v_TexCoord + vec2(sin(g_Time * )" +
           std::to_string(variant + 1) + R"(.0), 0.0) * 0.01);
    color.rgb = pow(color.rgb, vec3()" +
           std::to_string(1.0 + variant / 100.0) + R"());
    gl_FragColor = vec4(color.rgb, color.a * g_Alpha);
}
)";
}

const std::vector<std::shared_ptr<const WEShaderProgram>>& programs() {
    static const auto made = [] {
        std::vector<std::shared_ptr<const WEShaderProgram>> list;
        for (int i = 0; i < kPipelines; ++i) {
            list.push_back(std::make_shared<WEShaderProgram>(WEShaderTranslator::translate(
                vertexShader, fragmentShader(i), {}, [](const std::string&) { return std::nullopt; }, {},
                WEShaderLanguage::glsl450)));
        }
        return list;
    }();
    return made;
}

struct Folder {
    fs::path path;
    Folder() {
        std::random_device random;
        path = fs::temp_directory_path() / ("vorlith-pipeline-bench-" + std::to_string(random()));
        fs::create_directories(path);
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

std::shared_ptr<gpu::Device> device(const fs::path& pipelineCache) {
    gpu::vulkan::VulkanDevice::Options options;
    options.pipelineCacheFolder = pipelineCache;
    std::string reason;
    auto made = gpu::vulkan::VulkanDevice::make(options, reason);
    if (!made) std::fprintf(stderr, "no Vulkan device: %s\n", reason.c_str());
    return made;
}

// One fill as the draw builder does it: libraries, then pipelines, then each pipeline.
double fill(const fs::path& pipelineCache) {
    const auto start = Clock::now();
    auto made = device(pipelineCache);
    if (!made) return 0;
    {
        WEScenePipelineCache cache(made);
        std::vector<std::string> texts;
        std::vector<WEScenePipelineCache::Request> requests;
        for (const auto& program : programs()) {
            texts.push_back(cache.text(*program));
            requests.push_back({program, WESceneBlend::translucent, gpu::PixelFormat::bgra8Unorm});
        }
        cache.libraries(texts, [] { return true; });
        cache.pipelines(requests, [] { return true; });
        int failed = 0;
        for (const auto& request : requests) {
            try {
                (void)cache.pipeline(*request.program, request.blend, request.format);
            } catch (const std::exception& error) {
                if (failed++ == 0) std::fprintf(stderr, "pipeline failed: %s\n", error.what());
            }
        }
        if (failed > 0) std::fprintf(stderr, "%d of %d pipelines failed\n", failed, kPipelines);
    }
    // The pipeline cache is written to disk when the device goes: part of a fill's cost.
    made.reset();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The reference: the device making every library and pipeline serially from an empty folder.
double serialCompile(const fs::path& pipelineCache) {
    const auto start = Clock::now();
    auto made = device(pipelineCache);
    if (!made) return 0;
    for (const auto& program : programs()) {
        try {
            const auto library = made->makeLibrary(program->glsl);
            gpu::RenderPipelineDescriptor descriptor;
            descriptor.vertexFunction = library->makeFunction(WEShaderProgram::vertexFunctionName);
            descriptor.fragmentFunction = library->makeFunction(WEShaderProgram::fragmentFunctionName);
            descriptor.vertexDescriptor = WEScenePipelineCache::vertexDescriptor(*program);
            descriptor.colorAttachment = colorAttachment(WESceneBlend::translucent, gpu::PixelFormat::bgra8Unorm);
            (void)made->makeRenderPipelineState(descriptor);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "reference build failed: %s\n", error.what());
        }
    }
    made.reset();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_PipelineCacheFill(benchmark::State& state) {
    (void)programs();
    double cold = 0, warm = 0, reference = 0;
    for (auto _ : state) {
        Folder disk, referenceFolder;
        reference = serialCompile(referenceFolder.path);
        cold = fill(disk.path);
        warm = fill(disk.path);
    }
    state.counters["cold_s"] = cold;
    state.counters["warm_s"] = warm;
    state.counters["reference_s"] = reference;
    state.counters["cold_to_reference"] = cold / reference;
    state.counters["warm_to_reference"] = warm / reference;
    state.counters["warm_to_cold"] = warm / cold;
    std::printf("50 pipelines: cold %.3f s, warm %.3f s, serial reference %.3f s; cold/ref %.3f, warm/ref %.4f\n", cold,
                warm, reference, cold / reference, warm / reference);
}
BENCHMARK(BM_PipelineCacheFill)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
