// The two heavy steps of an import against the system's own tools on the same input in the
// same run: copying a video into an item folder (a sparse 2 GiB file and a dense 512 MiB
// one) against `cp`, and extracting a zip of 10,000 small files against `bsdtar -x`. Each
// benchmark reports both times and their ratio (ours / reference).

#include "core/import/ItemCopy.h"
#include "platform/archive/ArchiveTestSupport.h"
#include "platform/archive/ZipExtractor.h"

#include "ProgramRuns.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path scratch() {
    const auto folder = fs::temp_directory_path() / ("vorlith-import-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    return folder;
}

using vorlith::bench::runProgram;
using vorlith::bench::secondsOf;

void report(benchmark::State& state, double ours, double reference) {
    state.counters["ours_s"] = ours / static_cast<double>(state.iterations());
    state.counters["reference_s"] = reference / static_cast<double>(state.iterations());
    state.counters["ratio"] = ours / reference;
}

// `dense`: every byte written, as a real video is; else one sparse 2 GiB hole.
void copyVideoAgainstCp(benchmark::State& state, bool dense) {
    const auto source = scratch() / (dense ? "dense.mp4" : "sparse.mp4");
    if (!fs::exists(source)) {
        std::ofstream stream(source, std::ios::binary);
        if (dense) {
            const std::string block(1 << 20, 'V');
            for (int index = 0; index < 512; ++index) stream << block;
        } else {
            stream.put('\0');
            stream.close();
            fs::resize_file(source, 2ull << 30);
        }
    }
    double ours = 0;
    double reference = 0;
    for (auto _ : state) {
        const auto oursTarget = scratch() / "ours.mp4";
        const auto cpTarget = scratch() / "cp.mp4";
        fs::remove(oursTarget);
        fs::remove(cpTarget);
        ours += secondsOf([&] { vorlith::ItemCopy::copy(source, oursTarget); });
        reference += secondsOf([&] {
            if (!runProgram({"cp", source.string(), cpTarget.string()})) state.SkipWithError("cp failed");
        });
    }
    report(state, ours, reference);
    fs::remove_all(scratch());
}
BENCHMARK_CAPTURE(copyVideoAgainstCp, sparse2GiB, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(copyVideoAgainstCp, dense512MiB, true)->Unit(benchmark::kMillisecond)->Iterations(3);

void extractZipAgainstBsdtar(benchmark::State& state) {
    const auto archive = scratch() / "site.zip";
    if (!fs::exists(archive)) {
        vorlith::platform::testing::TestArchiveWriter writer(
            archive, vorlith::platform::testing::TestArchiveWriter::Format::zip, "zip:compression=deflate");
        for (int index = 0; index < 10000; ++index) {
            writer.file("site/" + std::to_string(index / 100) + "/file" + std::to_string(index) + ".js",
                        std::string(400, static_cast<char>('a' + index % 26)));
        }
        writer.close();
    }
    double ours = 0;
    double reference = 0;
    for (auto _ : state) {
        const auto oursTarget = scratch() / "ours";
        const auto bsdtarTarget = scratch() / "bsdtar";
        fs::remove_all(oursTarget);
        fs::remove_all(bsdtarTarget);
        fs::create_directories(oursTarget);
        fs::create_directories(bsdtarTarget);
        ours += secondsOf([&] { vorlith::platform::ZipExtractor::extract(archive, oursTarget); });
        reference += secondsOf([&] {
            if (!runProgram({"bsdtar", "-x", "-f", archive.string(), "-C", bsdtarTarget.string()})) {
                state.SkipWithError("bsdtar failed");
            }
        });
    }
    report(state, ours, reference);
    fs::remove_all(scratch());
}
BENCHMARK(extractZipAgainstBsdtar)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
