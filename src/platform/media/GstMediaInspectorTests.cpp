#include "platform/media/MediaInspector.h"

#include "platform/process/ProcessRunner.h"
#include "testing/ManualLoop.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

// Loading GStreamer's plugins makes GLib allocate a 16 KiB block in a library constructor
// (seen with fast_unwind_on_malloc=0: g_malloc under _dl_init) that it keeps for the life
// of the process without a pointer LeakSanitizer can see. The default fast unwinder stops
// at g_malloc, so the block can only be excused by GLib's module name. libsrt, which the
// libav plugin's libavformat links, keeps a block from its constructor the same way.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\nleak:libsrt-gnutls.so\n"; }

namespace vorlith::platform {
namespace {

std::optional<std::filesystem::path> findFFmpeg() {
    if (const char* value = std::getenv("VORLITH_FFMPEG"); value && *value) return std::filesystem::path(value);
    for (const char* candidate : {"/usr/bin/ffmpeg", "/usr/local/bin/ffmpeg"}) {
        if (::access(candidate, X_OK) == 0) return std::filesystem::path(candidate);
    }
    return std::nullopt;
}

// Runs ffmpeg to make a fixture; true when it succeeded.
bool makeMedia(const std::filesystem::path& ffmpeg, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-hide_banner", "-nostdin", "-v", "error", "-y"});
    testing::ManualLoop loop;
    ProcessRunner runner(loop);
    int status = -1;
    bool done = false;
    auto run = runner.run(ffmpeg, arguments, 4096, nullptr, [&](BackgroundResult<ProcessRunner::Result>& result) {
        done = true;
        if (result.hasValue()) status = result.value().status;
    });
    return loop.runUntil([&] { return done; }, std::chrono::seconds(60)) && status == 0;
}

TEST(GstMediaInspectorTest, PlaysVideoStreamsOnly) {
    const auto ffmpeg = findFFmpeg();
    if (!ffmpeg) GTEST_SKIP() << "the ffmpeg program is not installed";
    testing::TemporaryFolder folder;
    const auto video = folder / "v.mp4";
    const auto webm = folder / "v.webm";
    const auto audio = folder / "a.mp4";
    const auto still = folder / "still.png";
    ASSERT_TRUE(makeMedia(
        *ffmpeg, {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.5", "-c:v", "libx264", video.string()}));
    ASSERT_TRUE(makeMedia(*ffmpeg, {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.5", "-c:v",
                                    "libvpx-vp9", webm.string()}));
    ASSERT_TRUE(makeMedia(*ffmpeg, {"-f", "lavfi", "-i", "sine=duration=0.5", "-c:a", "aac", audio.string()}));
    ASSERT_TRUE(makeMedia(*ffmpeg, {"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", still.string()}));
    const auto text = folder.write("notes.mp4", "not a video");

    GstMediaInspector inspector;
    EXPECT_TRUE(inspector.isPlayableVideo(video));
    EXPECT_TRUE(inspector.isPlayableVideo(webm));
    EXPECT_FALSE(inspector.isPlayableVideo(audio));
    EXPECT_FALSE(inspector.isPlayableVideo(still));
    EXPECT_FALSE(inspector.isPlayableVideo(text));
    EXPECT_FALSE(inspector.isPlayableVideo(folder / "missing.mp4"));
}

}  // namespace
}  // namespace vorlith::platform
