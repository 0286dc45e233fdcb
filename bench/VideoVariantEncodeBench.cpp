// A 20-second 4K (3840 × 2160, 30 frames per second) H.264 video made into its 1080p copy by
// our encoder, next to the ffmpeg program doing the same in the same run: decode, bicubic
// scale to 1920 × 1080 4:2:0, libx265 at the same preset and bit rate, into a QuickTime
// movie. Each side's frames per second (wall clock) and the ratio are printed.

#include "core/import/VideoVariantEncoder.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;
using vorlith::VideoVariant;
using vorlith::VideoVariantEncoder;

// Times the same 4K to 1080p encode twice, once with the ffmpeg program and once with
// VideoVariantEncoder, on one shared source clip. Both benchmarks ask the encoder class for the
// bit rate, so the two outputs aim at the same size. The wall time of a run goes through report(),
// which leaves the frame rate in a global. A static object reads both globals when the program
// exits and prints the ratio.
constexpr int seconds = 20;
constexpr int framesPerSecond = 30;
constexpr int frames = seconds * framesPerSecond;
const VideoVariant target{1920, 1080, framesPerSecond};

// Made once and kept in the temporary folder: making it takes longer than a run.
fs::path fixture() {
    // The size, rate and length in the name are plain text: change it together with the constants
    // above, or a clip from an earlier run is picked up with the old values.
    const auto file = fs::temp_directory_path() / "vorlith-bench-4k30-20s.mp4";
    if (fs::exists(file)) return file;
    // ffmpeg writes under another name and the clip is renamed once it is whole, so a run cut
    // short leaves nothing that the exists() check would take for a finished clip.
    const std::string partial = file.string() + ".partial.mp4";
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=3840x2160:rate=" + std::to_string(framesPerSecond) +
        ":duration=" + std::to_string(seconds) + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + partial + "'";
    if (std::system(command.c_str()) != 0) return {};
    fs::rename(partial, file);
    return file;
}

double ourFramesPerSecond = 0;
double ffmpegFramesPerSecond = 0;

// Gives -1 when the run fails, which report() can tell from a real duration. A steady clock is not
// moved by changes to the system time.
double wallSeconds(const std::function<bool()>& run) {
    const auto start = std::chrono::steady_clock::now();
    if (!run()) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(benchmark::State& state, double elapsed, double& framesPerSecondOut) {
    if (elapsed <= 0) {
        state.SkipWithError("the encode failed");
        return;
    }
    // UseManualTime() takes the iteration's time from this call. 600 frames in 30 s give 20 fps.
    state.SetIterationTime(elapsed);
    framesPerSecondOut = frames / elapsed;
    state.counters["fps"] = framesPerSecondOut;
}

void BM_VariantEncoder4KTo1080p(benchmark::State& state) {
    const auto source = fixture();
    if (source.empty()) return state.SkipWithError("ffmpeg could not make the fixture");
    const auto destination = fs::temp_directory_path() / "vorlith-bench-variant.mov";
    const auto probed = VideoVariantEncoder::probe(source);
    const auto bitRate = VideoVariantEncoder::bitRate(target, probed);
    for (auto _ : state) {
        const double elapsed = wallSeconds([&] {
            std::atomic<bool> cancelled{false};
            try {
                VideoVariantEncoder::encode(source, destination, target.width, target.height, target.framesPerSecond,
                                            bitRate, cancelled);
                return true;
            } catch (const std::exception& error) {
                // An exception has to end here as false, so that the benchmark is marked as failed
                // instead of the program ending.
                std::fprintf(stderr, "%s\n", error.what());
                return false;
            }
        });
        report(state, elapsed, ourFramesPerSecond);
    }
    fs::remove(destination);
}

void BM_FFmpegProgram4KTo1080p(benchmark::State& state) {
    const auto source = fixture();
    if (source.empty()) return state.SkipWithError("ffmpeg could not make the fixture");
    const auto destination = fs::temp_directory_path() / "vorlith-bench-ffmpeg.mov";
    const auto bitRate = VideoVariantEncoder::bitRate(target, VideoVariantEncoder::probe(source));
    // -an leaves out sound and -y overwrites a file from an earlier run. The scaler, preset and
    // bit rate have to stay equal to the encoder's for the ratio to compare like work.
    const std::string command = "ffmpeg -v error -y -i '" + source.string() +
                                "' -an -vf scale=1920:1080:flags=bicubic,format=yuv420p -c:v libx265 -preset fast"
                                " -b:v " +
                                std::to_string(bitRate) + " -x265-params log-level=error -tag:v hvc1 -f mov '" +
                                destination.string() + "'";
    for (auto _ : state) {
        const double elapsed = wallSeconds([&] { return std::system(command.c_str()) == 0; });
        report(state, elapsed, ffmpegFramesPerSecond);
    }
    fs::remove(destination);
}

BENCHMARK(BM_FFmpegProgram4KTo1080p)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_VariantEncoder4KTo1080p)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The destructor runs after main() returns, when both benchmarks are done. If one was filtered out
// or failed, its global is still 0 and no line appears; 60 fps against 40 prints 1.50.
struct Ratio {
    ~Ratio() {
        if (ourFramesPerSecond > 0 && ffmpegFramesPerSecond > 0)
            std::printf("variant encoder %.1f fps, ffmpeg %.1f fps: ratio %.2f (above 1: ours is faster)\n",
                        ourFramesPerSecond, ffmpegFramesPerSecond, ourFramesPerSecond / ffmpegFramesPerSecond);
    }
} ratio;

}  // namespace
