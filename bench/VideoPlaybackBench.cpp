// Twenty seconds of a 1080p30 H.264 video played by our looping player (frames converted to
// RGBA and handed to the layer) next to a bare GStreamer playbin whose video goes to a fake
// sink after the same conversion: the floor any GStreamer playback of that file stands on.
// Both run in this process one after the other (the reference before and after ours, its two
// runs averaged); their CPU times and the ratio are printed, then the CPU our paused player
// uses while the main loop sleeps.

#include "platform/media/GstLoopingPlayer.h"
#include "platform/runtime/MainLoop.h"

#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <sys/resource.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace std::chrono_literals;
using namespace vorlith::platform;

constexpr int seconds = 20;

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Made once and kept in the temporary folder: encoding it takes longer than playing it.
std::filesystem::path fixture() {
    const auto file = std::filesystem::temp_directory_path() / "vorlith-bench-1080p30-20s.mp4";
    if (std::filesystem::exists(file)) return file;
    const std::string partial = file.string() + ".partial.mp4";
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=" + std::to_string(seconds) +
        " -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p '" + partial + "'";
    if (std::system(command.c_str()) != 0) return {};
    std::filesystem::rename(partial, file);
    return file;
}

void runFor(MainLoop& loop, Duration limit, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Timer check;
    std::function<void()> test = [&] {
        if (done() || std::chrono::steady_clock::now() > deadline) return loop.quit();
        check = loop.after(50ms, test);
    };
    check = loop.after(0ms, test);
    loop.run();
}

// The reference: the file once through playbin, synchronised to the clock as on screen.
double referenceCpu(const std::filesystem::path& file) {
    GError* error = nullptr;
    gchar* uri = gst_filename_to_uri(file.c_str(), &error);
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    GstElement* sink =
        gst_parse_bin_from_description("videoconvert ! video/x-raw,format=RGBA ! fakesink sync=true", TRUE, &error);
    g_object_set(playbin, "uri", uri, "flags", 0x1 | 0x2 | 0x10 | 0x40, "video-sink", sink, nullptr);
    g_free(uri);
    const double before = processCpuSeconds();
    gst_element_set_state(playbin, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(playbin);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, (seconds + 10) * GST_SECOND,
                                                     static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const double used = processCpuSeconds() - before;
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    return used;
}

void BM_VideoPlaybackAgainstPlaybin(benchmark::State& state) {
    const auto file = fixture();
    if (file.empty()) return state.SkipWithError("ffmpeg could not make the 1080p fixture");
    gst_init(nullptr, nullptr);
    for (auto _ : state) {
        const double firstReference = referenceCpu(file);

        MainLoop loop;
        GstLoopingPlayer player(loop);
        int frames = 0;
        player.onPicture = [&] { ++frames; };
        player.startLooping(file);
        runFor(loop, 20s, [&] { return player.itemStatus() != PlaybackStatus::unknown; });
        const double before = processCpuSeconds();
        player.play();
        // One pass of the file: up to the seam of the first loop.
        runFor(loop, std::chrono::seconds(seconds + 10), [&] { return player.loopCount() >= 1; });
        const double ours = processCpuSeconds() - before;
        player.pause();

        runFor(loop, 500ms, [] { return false; });
        // Idle: the loop sleeps until one timer ends it, so whatever runs is the player's.
        const double idleBefore = processCpuSeconds();
        const Timer end = loop.after(5s, [&] { loop.quit(); });
        loop.run();
        const double idle = processCpuSeconds() - idleBefore;
        player.stopLooping();
        // The reference again, after ours: the mean of both runs evens out what the order does.
        const double reference = (firstReference + referenceCpu(file)) / 2;

        state.counters["ours_cpu_s"] = ours;
        state.counters["playbin_cpu_s"] = reference;
        state.counters["ratio"] = ours / reference;
        state.counters["paused_cpu_percent"] = idle / 5.0 * 100.0;
        state.counters["frames_shown"] = frames;
        std::printf("ours %.3f s CPU, playbin %.3f s CPU, ratio %.3f; paused idle %.3f%% of a core; %d frames shown\n",
                    ours, reference, ours / reference, idle / 5.0 * 100.0, frames);
    }
}
BENCHMARK(BM_VideoPlaybackAgainstPlaybin)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
