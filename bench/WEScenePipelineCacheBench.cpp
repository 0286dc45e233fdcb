// The pipeline cache filling 50 pipelines of translated scene shaders on the software
// device, whose programs are built by clang into shared objects kept in a disk cache:
// cold (an empty disk cache), and warm (a new process state over the filled disk cache).
// The reference is the compiler itself building the same 50 programs one after the other
// into an empty folder, the least a cold fill without a pool can cost. Each run prints
// seconds and the ratios to the reference.

#include "core/shader/WEShaderTranslator.h"
#include "platform/gpu/EntryWrapperWriter.h"
#include "platform/gpu/MetalInterface.h"
#include "platform/gpu/MetalProgramText.h"
#include "platform/gpu/MetalTokens.h"
#include "platform/gpu/ShaderCompiler.h"
#include "platform/gpu/ShaderDrawExecutor.h"
#include "platform/gpu/ShaderPrograms.h"
#include "platform/gpu/SoftwareDevice.h"
#include "scene/WEScenePipelineCache.h"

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
                vertexShader, fragmentShader(i), {}, [](const std::string&) { return std::nullopt; })));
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

// One fill as the draw builder does it: libraries, then pipelines, then each pipeline.
double fill(const fs::path& diskCache) {
    gpu::ShaderCompiler::Options options;
    options.cacheFolder = diskCache;
    const auto start = Clock::now();
    auto compiled = std::make_shared<gpu::ShaderPrograms>(options);
    auto executor = std::make_shared<gpu::ShaderDrawExecutor>(gpu::ShaderDrawExecutor::Options{compiled, 1});
    auto device = gpu::SoftwareDevice::make({{}, executor});
    WEScenePipelineCache cache(device);
    std::vector<std::string> texts;
    std::vector<WEScenePipelineCache::Request> requests;
    for (const auto& program : programs()) {
        texts.push_back(program->msl);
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
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The reference: the compiler building every program serially into an empty folder.
double serialCompile(const fs::path& folder) {
    gpu::ShaderCompiler::Options options;
    options.cacheFolder = folder;
    gpu::ShaderCompiler compiler(options);
    const auto start = Clock::now();
    for (const auto& program : programs()) {
        try {
            // The very text the device's program builder gives the compiler.
            const std::string guarded = gpu::MetalProgramText::guarded(program->msl);
            const auto wrappers = gpu::EntryWrappers::write(gpu::MetalInterface::scan(gpu::MetalTokens(guarded)));
            (void)compiler.build("#include <metal_stdlib>\nusing namespace metal;\n#line 1\n" +
                                 gpu::MetalProgramText::prepass(guarded) + wrappers.text);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "reference build failed: %s\n", error.what());
        }
    }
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
    std::printf("50 pipelines: cold %.3f s, warm %.3f s, serial clang reference %.3f s; cold/ref %.3f, warm/ref %.4f\n",
                cold, warm, reference, cold / reference, warm / reference);
}
BENCHMARK(BM_PipelineCacheFill)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
