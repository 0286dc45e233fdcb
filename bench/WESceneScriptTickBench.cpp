// One scene tick with 50 scripted layers: each layer's script moves its origin from the
// scene time, as scene scripts typically do. The reference is the same work in a bare
// JavaScriptCore context without the prelude, budgets or change stream: 50 functions called
// from one JavaScript loop that writes their results into a typed array. Reports the time
// per tick for both and the ratio, in the thread's CPU time (the machine may be busy).

#include "scene/script/WESceneScriptHost.h"
#include "scene/script/WESceneScriptSupport.h"

#include <JavaScriptCore/JavaScript.h>
#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace vorlith;

// Both sides are built from this count, and the benchmark's closing check expects the last tick to
// report this many changes, so the two workloads grow or shrink together.
constexpr int kLayers = 50;

// The host receives this text as its base classes and BareContext puts it in front of its own
// source, so both sides build the same Vec3.
const char* baseClasses = R"(
globalThis.Vec2 = class Vec2 { constructor(x = 0, y = 0) { this.x = x; this.y = y; } };
globalThis.Vec3 = class Vec3 { constructor(x = 0, y = 0, z = 0) { this.x = x; this.y = y; this.z = z; } };
)";

std::string layerScript(int layer) {
    return "export function update(value) {\n"
           "    value.x = Math.sin(engine.runtime + " +
           std::to_string(layer) +
           ") * 100;\n"
           "    value.y = Math.cos(engine.runtime) * 50;\n"
           "    return value;\n"
           "}\n";
}

std::unique_ptr<WESceneScriptHost> scriptedScene(WESceneScriptHost::Inputs& inputs) {
    WESceneScriptHost::Setup setup;
    std::string names, kinds;
    for (int layer = 0; layer < kLayers; ++layer) {
        names += (layer ? ",\"layer" : "\"layer") + std::to_string(layer) + "\"";
        kinds += layer ? ",\"image\"" : "\"image\"";
        // Kinds and values must grow together, one value per kind. Each layer adds eight slots,
        // which is what makes the 8 * layer below the start of its own block.
        for (std::uint8_t kind : {4, 4, 6, 1, 4, 1, 2, 3}) {
            setup.kinds.push_back(kind);
            setup.values.push_back({0, 0, 0, 0});
        }
        WESceneScriptHost::Binding binding;
        binding.index = layer;
        binding.object = layer;
        // The first slot of the layer's block: layer 2 gets slot 16, after the sixteen slots of
        // layers 0 and 1.
        binding.slot = 8 * layer;
        binding.source = layer;
        setup.bindings.push_back(binding);
        // Appended once per pass, so entry n of outputs is the script of layer n, the same number
        // the binding carries as its source.
        setup.outputs.emplace_back(WEScriptTransform::transform(layerScript(layer)));
    }
    setup.layout =
        "{\"names\":[" + names + "],\"kinds\":[" + kinds + "],\"slotObjects\":" + std::to_string(kLayers) + "}";
    auto host = std::make_unique<WESceneScriptHost>(baseClasses, 67108864, false);
    host->start(setup, inputs, [] { return true; });
    return host;
}

// The same 50 updates with nothing between them and JavaScriptCore.
struct BareContext {
    JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
    JSObjectRef tick = nullptr;

    BareContext() {
        // Four numbers per layer, 200 in all, starting at zero. The loop below uses the first
        // three of each group: layer 2 reads and writes entries 8 to 10 and leaves 11 alone.
        std::string source = std::string(baseClasses) + "const out = new Float64Array(" + std::to_string(4 * kLayers) +
                             "); const updates = [];\n";
        for (int layer = 0; layer < kLayers; ++layer) {
            source += "updates.push(function (value, runtime) { value.x = Math.sin(runtime + " + std::to_string(layer) +
                      ") * 100; value.y = Math.cos(runtime) * 50; return value; });\n";
        }
        // This function expression comes last, so it is the value that evaluating the whole source
        // returns. Each call builds a new Vec3 from the numbers of the previous call and writes
        // the result back to out.
        source +=
            "(function (runtime) { for (let i = 0; i < updates.length; i++) {"
            " const v = updates[i](new Vec3(out[4 * i], out[4 * i + 1], out[4 * i + 2]), runtime);"
            " out[4 * i] = v.x; out[4 * i + 1] = v.y; out[4 * i + 2] = v.z; } })";
        JSStringRef script = JSStringCreateWithUTF8CString(source.c_str());
        JSValueRef made = JSEvaluateScript(context, script, nullptr, nullptr, 1, nullptr);
        JSStringRelease(script);
        tick = JSValueToObject(context, made, nullptr);
        // The function is kept in a C++ member between calls, so it is protected from garbage
        // collection until the destructor releases it.
        JSValueProtect(context, tick);
    }
    ~BareContext() {
        // Unprotecting needs a live context, so it comes before the context's release.
        JSValueUnprotect(context, tick);
        JSGlobalContextRelease(context);
    }
    void run(double runtime) const {
        JSValueRef argument = JSValueMakeNumber(context, runtime);
        JSObjectCallAsFunction(context, tick, nullptr, 1, &argument, nullptr);
    }
};

void sceneTick50ScriptedLayers(benchmark::State& state) {
    WESceneScriptSupport::configure();  // both sides in the interpreter, as the application runs
    WESceneScriptHost::Inputs inputs;
    inputs.outputSize = {1920, 1080};
    // Transforming the scripts and starting the host happen here, before the loop, so the tick
    // figures hold none of that cost.
    auto host = scriptedScene(inputs);
    const BareContext bare;
    std::uint64_t ticking = 0, reference = 0;
    std::size_t changes = 0;
    for (auto _ : state) {
        // The time moves on before each tick, so the sines and cosines get a new argument every
        // time instead of repeating the last positions.
        inputs.runtime += 1.0 / 60;
        inputs.frametime = 1.0 / 60;
        std::uint64_t start = WESceneScriptSupport::threadCpuNanoseconds();
        host->tick(inputs);
        // The count is read before the list is emptied, which leaves the last tick's number for
        // the check after the loop. Emptying the list is charged to the host's side.
        changes = host->changes.size();
        host->changes.clear();
        ticking += WESceneScriptSupport::threadCpuNanoseconds() - start;

        // The pause keeps the reference out of the time Google Benchmark reports itself. The two
        // sums are kept by hand from the thread's CPU clock, so start can be reused here.
        state.PauseTiming();
        start = WESceneScriptSupport::threadCpuNanoseconds();
        bare.run(inputs.runtime);
        reference += WESceneScriptSupport::threadCpuNanoseconds() - start;
        state.ResumeTiming();
    }
    // A layer that stopped or changed nothing would make the tick look cheaper than it is, so the
    // result is then marked as an error.
    if (changes != kLayers || !host->failed.empty()) state.SkipWithError("not every layer's script ran");
    const double iterations = static_cast<double>(state.iterations());
    // Nanoseconds to microseconds, then per tick: 30,000,000 ns over 600 ticks is 50 µs.
    const double tickUs = static_cast<double>(ticking) / 1000.0 / iterations;
    const double referenceUs = static_cast<double>(reference) / 1000.0 / iterations;
    state.counters["tick_us"] = tickUs;
    state.counters["ref_us"] = referenceUs;
    state.counters["x_ref_time"] = referenceUs > 0 ? tickUs / referenceUs : 0;
}
BENCHMARK(sceneTick50ScriptedLayers)->Unit(benchmark::kMicrosecond);

// The flood: one update sets a text layer's text 2,000 times to alternating 4 KiB strings.
// The host's tick (the script, then reading what it changed) against the same loop in bare
// JavaScriptCore writing a plain variable.
void sceneTickTextFlood(benchmark::State& state) {
    WESceneScriptSupport::configure();
    WESceneScriptHost::Setup setup;
    for (int object = 0; object < 2; ++object) {
        for (std::uint8_t kind : {4, 4, 6, 1, 4, 1, 2, 3}) {
            setup.kinds.push_back(kind);
            setup.values.push_back({0, 0, 0, 0});
        }
    }
    // Twelve more slots follow the sixteen of the two objects, 28 in all.
    for (int field = 0; field < 12; ++field) {
        setup.kinds.push_back(1);
        setup.values.push_back({0, 0, 0, 0});
    }
    setup.layout = R"({"names":["picture","caption"],"kinds":["image","text"],"slotObjects":2,)"
                   R"("texts":[[1,"",16,"Sans","left","top","center"]]})";
    // Adding runs flips the order on every tick. The first tick ends on b (1999 + 0 is odd) and
    // the second on a (1999 + 1 is even), so the final text differs from one tick to the next.
    const std::string loop = "for (let i = 0; i < 2000; i++) thisLayer.text = (i + runs) % 2 ? b : a; runs++;";
    WESceneScriptHost::Binding binding;
    binding.object = 1;
    // Slot 11 is 8 + 3, the fourth slot of object 1, whose kind is 1.
    binding.slot = 11;
    setup.bindings.push_back(binding);
    // The two 4 KiB strings are made at the module's top level, so update only assigns them and
    // does not pay for building them.
    setup.outputs.emplace_back(WEScriptTransform::transform(
        "const a = 'a'.repeat(4096), b = 'b'.repeat(4096); let runs = 0;\nexport function update() { " + loop +
        " return 1; }"));
    WESceneScriptHost::Inputs inputs;
    auto host = std::make_unique<WESceneScriptHost>(baseClasses, 67108864, false);
    host->start(setup, inputs, [] { return true; });

    JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
    JSStringRef script = JSStringCreateWithUTF8CString(
        ("(function () { const a = 'a'.repeat(4096), b = 'b'.repeat(4096); let runs = 0, text = '';"
         " return function () { for (let i = 0; i < 2000; i++) text = (i + runs) % 2 ? b : a; runs++; return text; };"
         " })()"));
    // Evaluating the outer function builds the strings once and returns the inner one. That inner
    // function is what gets timed, with a, b and runs kept in its closure.
    JSObjectRef bare =
        JSValueToObject(context, JSEvaluateScript(context, script, nullptr, nullptr, 1, nullptr), nullptr);
    JSStringRelease(script);
    JSValueProtect(context, bare);

    std::uint64_t ticking = 0, reference = 0;
    for (auto _ : state) {
        inputs.runtime += 1.0 / 60;
        std::uint64_t start = WESceneScriptSupport::threadCpuNanoseconds();
        host->tick(inputs);
        host->changes.clear();
        ticking += WESceneScriptSupport::threadCpuNanoseconds() - start;
        state.PauseTiming();
        start = WESceneScriptSupport::threadCpuNanoseconds();
        JSObjectCallAsFunction(context, bare, nullptr, 0, nullptr, nullptr);
        reference += WESceneScriptSupport::threadCpuNanoseconds() - start;
        state.ResumeTiming();
    }
    // A script that was stopped has not done its 2,000 assignments, so its time could not be
    // compared with the reference.
    if (!host->failed.empty()) state.SkipWithError("the flood was stopped");
    const double iterations = static_cast<double>(state.iterations());
    state.counters["tick_us"] = static_cast<double>(ticking) / 1000.0 / iterations;
    state.counters["ref_us"] = static_cast<double>(reference) / 1000.0 / iterations;
    state.counters["x_ref_time"] = reference ? static_cast<double>(ticking) / static_cast<double>(reference) : 0;
    state.counters["heaviest_x_limit"] = host->heaviestCall;
    JSValueUnprotect(context, bare);
    JSGlobalContextRelease(context);
}
BENCHMARK(sceneTickTextFlood)->Unit(benchmark::kMicrosecond);

}  // namespace
