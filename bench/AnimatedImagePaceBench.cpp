// How closely animated images keep their declared pace as the renderer shows them: a GIF
// small enough to be decoded whole (cached) and a 1920 × 1080 one decoded as it plays
// (streamed), each with 100 ms delays, played for a few seconds on the application's main
// loop and worker pool. Prints the achieved interval between frames against the declared
// one (their ratio should be 1), and, as the reference, the time the decoder alone takes
// for one frame of the same file.

#include "app/desktop/AnimatedImageCache.h"
#include "app/desktop/GIFRenderer.h"
#include "platform/files/AtomicFile.h"
#include "platform/image/AnimatedImage.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Workers.h"

#include "ProgramRuns.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vorlith::bench::runProgram;

constexpr int frameCount = 30;
constexpr double declaredInterval = 0.1;

// A moving test pattern of `frameCount` frames at 10 frames per second (100 ms delays).
bool makeGif(const fs::path& file, const std::string& size) {
    return runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                       "testsrc2=size=" + size + ":rate=10:duration=" + std::to_string(frameCount / 10), "-vf",
                       "split[a][b];[a]palettegen[p];[b][p]paletteuse", "-loop", "0", file.string()});
}

void pace(benchmark::State& state, const std::string& size, bool expectCached) {
    const auto folder = fs::temp_directory_path() / ("vorlith-pace-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const auto gif = folder / "moving.gif";
    if (!makeGif(gif, size)) {
        state.SkipWithError("could not make the GIF with ffmpeg");
        return;
    }
    vorlith::platform::MainLoop loop;
    vorlith::platform::WorkerPool workers(2);
    vorlith::AnimatedImageCache cache(workers, loop);
    double achieved = 0;
    double worst = 0;
    bool cached = false;
    for (auto _ : state) {
        auto renderer = vorlith::GIFRenderer::make(gif, 1, {cache, workers, loop});
        std::vector<std::chrono::steady_clock::time_point> shown;
        renderer->onFrameShown = [&] {
            shown.push_back(std::chrono::steady_clock::now());
            // Three times round the animation after the first change.
            if (shown.size() > 3 * frameCount) loop.quit();
        };
        renderer->setPaused(false);
        auto guard = loop.after(60s, [&] { loop.quit(); });
        loop.run();
        renderer->tearDown();
        if (shown.size() < 2) {
            state.SkipWithError("the animation did not play");
            return;
        }
        // From the second change on: the first waits for the file to open.
        std::vector<double> intervals;
        for (std::size_t index = 2; index < shown.size(); ++index)
            intervals.push_back(std::chrono::duration<double>(shown[index] - shown[index - 1]).count());
        double sum = 0;
        for (double interval : intervals) sum += interval;
        achieved = sum / static_cast<double>(intervals.size());
        worst = *std::max_element(intervals.begin(), intervals.end());
    }
    cached = vorlith::AnimatedImageCache::open(gif).header.cachesAllFrames;
    if (cached != expectCached) state.SkipWithError("the GIF is not decoded the way this case expects");

    // The reference: the decoder alone, one frame after another, on this thread.
    auto image = vorlith::platform::AnimatedImage::open(vorlith::platform::readFile(gif));
    const double decode = vorlith::bench::secondsOf([&] {
                              for (std::size_t index = 0; index < frameCount; ++index) (void)image->decodeFrame(index);
                          }) /
                          frameCount;
    state.counters["declared_ms"] = declaredInterval * 1000;
    state.counters["achieved_ms"] = achieved * 1000;
    state.counters["worst_ms"] = worst * 1000;
    state.counters["ratio"] = achieved / declaredInterval;
    state.counters["decode_ms"] = decode * 1000;
    fs::remove_all(folder);
}

void cachedGif(benchmark::State& state) { pace(state, "640x360", true); }
void streamedGif(benchmark::State& state) { pace(state, "1920x1080", false); }

BENCHMARK(cachedGif)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(streamedGif)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
