// Loading one large, valid scene script: a module of n exported constants (1,000, 10,000,
// 20,000; about 58 bytes a line, 1.1 MB at 20,000) and an update, through the host's start
// (factory, instantiation, the export object). The reference is bare JavaScriptCore evaluating
// the same declarations as one function. Both in the thread's CPU time, in the interpreter as
// the application runs scripts. The host compiles a factory when it makes it, charged to the
// load's 2 s; the call that runs the module's top level has the per-call limit of 250 ms.

#include "scene/script/WESceneScriptHost.h"
#include "scene/script/WESceneScriptSupport.h"

#include <JavaScriptCore/JavaScript.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using namespace vorlith;

const char* baseClasses = R"(
globalThis.Vec2 = class Vec2 { constructor(x = 0, y = 0) { this.x = x; this.y = y; } };
globalThis.Vec3 = class Vec3 { constructor(x = 0, y = 0, z = 0) { this.x = x; this.y = y; this.z = z; } };
)";

std::string declarations(std::int64_t count, const char* keyword) {
    std::string text;
    char line[96];
    for (std::int64_t k = 0; k < count; ++k) {
        std::snprintf(line, sizeof line, "%s const value%05lld = 'a constant of twenty-eight.';\n", keyword,
                      static_cast<long long>(k));
        text += line;
    }
    return text;
}

void scriptModuleLoad(benchmark::State& state) {
    WESceneScriptSupport::configure();
    const std::int64_t count = state.range(0);
    const std::string module = declarations(count, "export") + "export function update() { return 1; }\n";
    const std::string bareText = "(function () { 'use strict';\n" + declarations(count, "") + "})()";
    WESceneScriptHost::Setup setup;
    setup.kinds = {4, 4, 6, 1, 4, 1, 2, 3};
    setup.values.assign(8, {0, 0, 0, 0});
    setup.layout = R"({"names":["picture"],"kinds":["image"],"slotObjects":1})";
    WESceneScriptHost::Binding binding;
    binding.object = 0;
    binding.slot = 3;
    setup.bindings.push_back(binding);

    std::uint64_t loading = 0, transforming = 0, reference = 0;
    double heaviest = 0;
    bool failed = false;
    for (auto _ : state) {
        std::uint64_t start = WESceneScriptSupport::threadCpuNanoseconds();
        setup.outputs = {WEScriptTransform::transform(module)};
        transforming += WESceneScriptSupport::threadCpuNanoseconds() - start;
        auto host = std::make_unique<WESceneScriptHost>(baseClasses, 67108864, false);
        start = WESceneScriptSupport::threadCpuNanoseconds();
        host->start(setup, {}, [] { return true; });
        loading += WESceneScriptSupport::threadCpuNanoseconds() - start;
        failed = failed || !host->failed.empty();
        heaviest = std::max(heaviest, host->heaviestCall);

        state.PauseTiming();
        JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
        JSStringRef script = JSStringCreateWithUTF8CString(bareText.c_str());
        start = WESceneScriptSupport::threadCpuNanoseconds();
        JSEvaluateScript(context, script, nullptr, nullptr, 1, nullptr);
        reference += WESceneScriptSupport::threadCpuNanoseconds() - start;
        JSStringRelease(script);
        JSGlobalContextRelease(context);
        state.ResumeTiming();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["bytes"] = static_cast<double>(module.size());
    state.counters["transform_ms"] = static_cast<double>(transforming) / 1e6 / iterations;
    state.counters["start_ms"] = static_cast<double>(loading) / 1e6 / iterations;
    state.counters["bare_ms"] = static_cast<double>(reference) / 1e6 / iterations;
    state.counters["x_bare"] = reference ? static_cast<double>(loading) / static_cast<double>(reference) : 0;
    // The heaviest single call against its limit: the run of the module's top level, 250 ms.
    state.counters["heaviest_x_limit"] = heaviest;
    if (failed) state.counters["stopped"] = 1;
}
BENCHMARK(scriptModuleLoad)->Arg(1000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
