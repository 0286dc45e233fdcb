// Translation speed over the hand-written shader pairs of the tests, and, for scale, the
// reference pipeline glslangValidator -V + spirv-cross --msl on GLSL versions of three.
#include "core/shader/WEShaderTranslator.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Times two routes for turning vertex and fragment sources into another shading language: the
// translator called in this process, and two command-line tools started as child processes for
// each stage. Both report pairs per second of wall time, but the second figure also carries
// process start-up and file traffic and covers fewer pairs. The tools run through a helper that
// reports only success or failure, and the first failure ends that benchmark. The children inherit
// this process's environment through the variable declared here.
extern char** environ;

namespace {

// The sources sit beside this file's folder; CMake passes absolute paths.
const std::filesystem::path testdata =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "src/core/shader/testdata";

// Also handed to the translator as its callback for fetching a file by name, so a file that cannot
// be opened comes back as nullopt instead of an exception.
std::optional<std::string> readTestFile(const std::string& name) {
    std::ifstream stream(testdata / name, std::ios::binary);
    if (!stream) return std::nullopt;
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

const std::vector<std::string> fixtures{"basic",   "bones",    "combos",   "arrays",  "integers", "discard",
                                        "structs", "reserved", "lighting", "texload", "loops"};

void translateFixtures(benchmark::State& state) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& name : fixtures) pairs.emplace_back(*readTestFile(name + ".vert"), *readTestFile(name + ".frag"));
    for (auto _ : state) {
        for (const auto& [vertex, fragment] : pairs) {
            benchmark::DoNotOptimize(vorlith::WEShaderTranslator::translate(vertex, fragment, {}, readTestFile));
        }
    }
    // Counts pairs, not stages: 11 fixtures translated in 22 ms give 500 per second.
    state.counters["shaders/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * pairs.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(translateFixtures)->Unit(benchmark::kMillisecond)->UseRealTime();

bool run(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The order matters: stdout goes to /dev/null first, then stderr is made a copy of it, so both
    // are silenced.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = 0;
    const bool spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The wait happens only if the spawn succeeded, since otherwise there is no child to reap;
    // death by a signal counts as failure.
    return spawned && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One GLSL pair per reference fixture: glslangValidator compiles each stage to SPIR-V,
// spirv-cross writes each as Metal.
void referencePipeline(benchmark::State& state) {
    const std::filesystem::path work = std::filesystem::temp_directory_path() / "vorlith-shader-bench";
    std::filesystem::create_directories(work);
    std::vector<std::filesystem::path> stages;
    for (const char* name : {"basic", "discard", "loops"}) {
        for (const char* stage : {"vert", "frag"})
            stages.push_back(testdata / "glsl" / (std::string(name) + "." + stage));
    }
    const std::string spirv = (work / "out.spv").string();
    const std::string metal = (work / "out.metal").string();
    for (auto _ : state) {
        for (const auto& stage : stages) {
            // The second tool reads the file the first has just written, and runs only if the
            // first succeeded. Each stage overwrites both outputs.
            if (!run({"glslangValidator", "-V", stage.string(), "-o", spirv}) ||
                !run({"spirv-cross", spirv, "--msl", "--output", metal})) {
                state.SkipWithError(("reference pipeline failed on " + stage.string()).c_str());
                return;
            }
        }
    }
    // Halved to count pairs: 5 iterations over 6 stages make 15.
    state.counters["shaders/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * stages.size() / 2), benchmark::Counter::kIsRate);
}
// The work happens in child processes, so wall time is needed; this process's own CPU time would
// miss it.
BENCHMARK(referencePipeline)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
