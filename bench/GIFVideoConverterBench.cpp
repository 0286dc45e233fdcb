// Turning a 300-frame 1280 × 720 GIF into an HEVC video: our converter (decoding and
// compositing the frames, libx265 through libavcodec) against the ffmpeg program with
// libx265 on the same file in the same run, at the same bit rate and encoder settings.
// Reports both times and their ratio (ours / reference).

#include "core/import/FFmpegCommand.h"
#include "core/import/GIFVideoConverter.h"

#include "ProgramRuns.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int frames = 300;
constexpr int frameRate = 30;

using vorlith::bench::runProgram;
using vorlith::bench::secondsOf;

void convertAgainstFFmpeg(benchmark::State& state) {
    const auto folder = fs::temp_directory_path() / ("vorlith-gif-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const auto gif = folder / "in.gif";
    // Moving test pattern, 256 colours per frame from one palette.
    if (!runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc2=size=1280x720:rate=" + std::to_string(frameRate) +
                         ":duration=" + std::to_string(frames / frameRate),
                     "-vf", "split[a][b];[a]palettegen[p];[b][p]paletteuse", gif.string()})) {
        state.SkipWithError("could not make the GIF");
        return;
    }
    const auto bitRate = vorlith::FFmpegCommand::videoBitrate(1280, 720, frameRate);
    double ours = 0;
    double reference = 0;
    for (auto _ : state) {
        const auto oursOutput = folder / "ours.mp4";
        const auto referenceOutput = folder / "reference.mp4";
        ours += secondsOf([&] { vorlith::GIFVideoConverter::convert(gif, oursOutput, {}); });
        reference += secondsOf([&] {
            if (!runProgram({"ffmpeg", "-v", "error", "-y", "-i", gif.string(), "-c:v", "libx265", "-x265-params",
                             "log-level=error:bframes=0", "-pix_fmt", "yuv420p", "-b:v", std::to_string(bitRate),
                             "-tag:v", "hvc1", referenceOutput.string()})) {
                state.SkipWithError("ffmpeg failed");
            }
        });
    }
    state.counters["ours_s"] = ours / static_cast<double>(state.iterations());
    state.counters["reference_s"] = reference / static_cast<double>(state.iterations());
    state.counters["ratio"] = ours / reference;
    fs::remove_all(folder);
}

BENCHMARK(convertAgainstFFmpeg)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
