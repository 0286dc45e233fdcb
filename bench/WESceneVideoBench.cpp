// Playing a 300-frame 1280 × 720 H.264 video texture through once, every frame decoded on
// demand into a texture as the scene's clock reaches it (the frame table built first),
// against the ffmpeg program decoding the same file to raw BGRA frames in the same run.
// Both decode on one thread and convert to BGRA, as the video texture does. Reports both
// times and their ratio (ours / reference).

#include "platform/gpu/SoftwareDevice.h"
#include "scene/media/WESceneVideo.h"

#include "ProgramRuns.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int frames = 300;
constexpr int frameRate = 30;

using vorlith::bench::runProgram;
using vorlith::bench::secondsOf;

void decodeAgainstFFmpeg(benchmark::State& state) {
    const auto folder = fs::temp_directory_path() / ("vorlith-video-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const auto video = folder / "in.mp4";
    if (!runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc2=size=1280x720:rate=" + std::to_string(frameRate) +
                         ":duration=" + std::to_string(frames / frameRate),
                     "-c:v", "libx264", "-pix_fmt", "yuv420p", video.string()})) {
        state.SkipWithError("could not make the video");
        return;
    }
    std::ifstream in(video, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto device = vorlith::platform::gpu::SoftwareDevice::make();

    double ours = 0;
    double reference = 0;
    std::int64_t shown = 0;
    for (auto _ : state) {
        ours += secondsOf([&] {
            vorlith::WESceneVideo texture(bytes, "in.mp4", device, [] { return true; });
            for (std::int64_t i = 0; i < static_cast<std::int64_t>(texture.times.size()); ++i) {
                if (texture.show(i)) ++shown;
            }
            if (texture.failure) state.SkipWithError(texture.failure->c_str());
        });
        reference += secondsOf([&] {
            if (!runProgram({"ffmpeg", "-v", "error", "-threads", "1", "-filter_threads", "1", "-i", video.string(),
                             "-f", "rawvideo", "-pix_fmt", "bgra", "-y", "/dev/null"})) {
                state.SkipWithError("ffmpeg failed");
            }
        });
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["frames_shown"] = static_cast<double>(shown) / runs;
    state.counters["ours_s"] = ours / runs;
    state.counters["reference_s"] = reference / runs;
    state.counters["ratio"] = ours / reference;
    fs::remove_all(folder);
}

BENCHMARK(decodeAgainstFFmpeg)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
