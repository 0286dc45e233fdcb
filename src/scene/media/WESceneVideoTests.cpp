#include "scene/media/WESceneVideo.h"

#include "platform/gpu/SoftwareDevice.h"
#include "platform/gpu/Texture.h"
#include "scene/engine/WESceneError.h"
#include "testing/GreyVideos.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

namespace vorlith {
namespace {

namespace gpu = platform::gpu;

// Videos made with the ffmpeg program: frame n of the source is flat grey n (GreyVideos'
// shades), 15 frames a second, H.264 with B-frames unless asked otherwise.
struct VideoMaker {
    testing::TemporaryFolder folder;
    std::shared_ptr<gpu::Device> device = gpu::SoftwareDevice::make();

    std::vector<std::uint8_t> make(const std::string& name, const std::vector<std::string>& extra,
                                   std::string filter = "", double seconds = 2, const std::string& size = "32x16",
                                   int rate = 15) {
        const auto file = folder / name;
        std::vector<std::string> arguments = {
            "ffmpeg", "-v",
            "error",  "-y",
            "-f",     "lavfi",
            "-i",     "color=black:s=" + size + ":r=" + std::to_string(rate) + ":d=" + std::to_string(seconds),
            "-vf",    "geq=lum='16+7*mod(N\\,30)':cb=128:cr=128" + filter,
            "-c:v",   "libx264",
            "-qp",    "0",
            "-g",     "10"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        if (std::find(extra.begin(), extra.end(), "-pix_fmt") == extra.end()) {
            arguments.insert(arguments.end(), {"-pix_fmt", "yuv420p"});
        }
        arguments.push_back(file.string());
        EXPECT_TRUE(testing::runFFmpeg(arguments)) << name;
        return read(file);
    }
    static std::vector<std::uint8_t> read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::shared_ptr<WESceneVideo> open(std::vector<std::uint8_t> bytes) {
        return std::make_shared<WESceneVideo>(std::move(bytes), "clip", device, [] { return true; });
    }
    std::string failure(
        std::vector<std::uint8_t> bytes, std::function<bool()> shouldContinue = [] { return true; }) {
        try {
            WESceneVideo video(std::move(bytes), "clip", device, std::move(shouldContinue));
        } catch (const WESceneError& error) {
            return error.what();
        } catch (const WESceneCancelled&) {
            return "(cancelled)";
        }
        return "(made)";
    }
};

// The grey shade of the frame shown, as its source frame number (-1 when it is none).
int shown(const WESceneVideo& video) {
    const auto pixels = video.current()->inspectLevel(0);
    return testing::greyIndex(pixels[2]);  // BGRA: red is the third byte
}

TEST(WESceneVideoFrames, FrameForATimeWrapsOrClampsAndBisects) {
    WESceneVideo video;
    video.times = {0, 0.5, 1.0, 1.5};
    video.duration = 2;
    struct Case {
        double at;
        bool loop;
        std::int64_t expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {nan, true, 0},    {infinity, false, 0}, {0.49, true, 0}, {0.5, true, 1}, {1.75, false, 3}, {-0.25, true, 3},
        {-0.25, false, 0}, {2.25, true, 0},      {9.0, false, 3}, {3.5, true, 3}, {1.0, false, 2},  {0.999999, true, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(video.frame(c.at, c.loop), c.expected) << c.at << (c.loop ? " loop" : "");
    video.times = {0};
    EXPECT_EQ(video.frame(1.5, true), 0);
}

TEST(WESceneVideoFrames, PlaysTheRightFrameAcrossLoops) {
    VideoMaker maker;
    auto video = maker.open(maker.make("grey.mp4", {}));
    ASSERT_EQ(video->times.size(), 30u);
    EXPECT_NEAR(video->times[7], 7.0 / 15, 1e-6);
    EXPECT_NEAR(video->duration, 2.0, 1e-3);
    EXPECT_EQ(video->size, (std::array<std::int64_t, 2>{32, 16}));
    EXPECT_EQ(video->decoded, 1);
    EXPECT_EQ(shown(*video), 0);
    // Three passes at 20 frames a second: every step forward, a wrap at each pass's end.
    for (int step = 1; step <= 120; ++step) {
        const double at = step / 20.0;
        const std::int64_t frame = video->frame(at, true);
        video->show(frame);
        ASSERT_EQ(video->index, frame) << at;
        ASSERT_EQ(shown(*video), frame) << "at " << at << " s";
    }
    EXPECT_FALSE(video->failure);
}

// Frames are decoded into textures the video reuses once nothing holds them any more (a
// command buffer that still reads one holds it through `retain`), instead of a new cleared
// texture and a cleared picture for every frame.
TEST(WESceneVideoFrames, DecodesIntoReusedTexturesThatNoCommandBufferStillReads) {
    VideoMaker maker;
    auto video = maker.open(maker.make("pooled.mp4", {"-bf", "0"}));
    std::vector<std::weak_ptr<gpu::Texture>> shownTextures;
    std::vector<std::shared_ptr<gpu::Texture>> held;  // as a command buffer in flight would
    for (std::int64_t i = 1; i < 30; ++i) {
        ASSERT_TRUE(video->show(i));
        ASSERT_EQ(shown(*video), i);
        const auto texture = video->current();
        for (const auto& earlier : held) ASSERT_NE(texture, earlier) << "a texture still read was written at " << i;
        shownTextures.push_back(texture);
        held.push_back(texture);
        if (held.size() > 2) held.erase(held.begin());  // the oldest command buffer completed
    }
    std::size_t alive = 0;
    std::vector<gpu::Texture*> distinct;
    for (const auto& weak : shownTextures)
        if (const auto texture = weak.lock()) {
            ++alive;
            if (std::find(distinct.begin(), distinct.end(), texture.get()) == distinct.end())
                distinct.push_back(texture.get());
        }
    EXPECT_EQ(alive, shownTextures.size()) << "every frame went into a texture the video keeps";
    EXPECT_LE(distinct.size(), 6u);
}

TEST(WESceneVideoFrames, EditListsShiftTheTable) {
    VideoMaker maker;
    const auto source = maker.make("source.mp4", {"-bf", "0"});
    const auto cut = maker.folder / "cut.mp4";
    // Cut inside a group of pictures: the copy keeps the frames before the cut and an edit
    // list hides them, so the track starts at source frame 6.
    ASSERT_TRUE(testing::runFFmpeg({"ffmpeg", "-v", "error", "-y", "-ss", "0.4", "-i",
                                    (maker.folder / "source.mp4").string(), "-c", "copy", cut.string()}));
    auto video = maker.open(VideoMaker::read(cut));
    ASSERT_EQ(video->times.size(), 24u);
    EXPECT_NEAR(video->times[0], 0, 1e-9);
    EXPECT_NEAR(video->duration, 1.6, 1e-3);
    EXPECT_EQ(shown(*video), 6);
    for (std::int64_t i : {1, 5, 23, 0, 12}) {
        video->show(i);
        EXPECT_EQ(shown(*video), i + 6) << i;
    }
}

TEST(WESceneVideoFrames, VariableFrameRatesKeepEachFramesOwnTime) {
    VideoMaker maker;
    // Ten frames at 15 a second, then 5 a second.
    auto video = maker.open(
        maker.make("vfr.mp4", {"-fps_mode", "passthrough"}, ",setpts='if(lt(N\\,10)\\,N/15\\,10/15+(N-10)/5)/TB'"));
    ASSERT_EQ(video->times.size(), 30u);
    EXPECT_NEAR(video->times[9], 9.0 / 15, 1e-3);
    EXPECT_GT(video->times[11] - video->times[10], 0.15);
    for (std::size_t i = 0; i < video->times.size(); ++i) {
        const double middle =
            i + 1 < video->times.size() ? (video->times[i] + video->times[i + 1]) / 2 : video->times[i] + 0.01;
        const std::int64_t frame = video->frame(middle, false);
        ASSERT_EQ(frame, static_cast<std::int64_t>(i));
        video->show(frame);
        ASSERT_EQ(shown(*video), frame);
    }
}

TEST(WESceneVideoFrames, ReadsForwardUpTo120FramesAndSeeksBeyond) {
    VideoMaker maker;
    auto video = maker.open(maker.make("long.mp4", {"-bf", "0"}, "", 10, "16x16"));
    ASSERT_EQ(video->times.size(), 150u);
    EXPECT_FALSE(video->show(0));    // the present frame
    EXPECT_FALSE(video->show(150));  // out of range
    EXPECT_FALSE(video->show(-1));
    EXPECT_EQ(video->decoded, 1);
    ASSERT_TRUE(video->show(10));
    std::int64_t before = video->decoded;
    ASSERT_TRUE(video->show(130));  // 120 ahead: read through
    EXPECT_EQ(video->decoded - before, 120);
    EXPECT_EQ(shown(*video), 130 % 30);
    ASSERT_TRUE(video->show(10));  // back: a new decoder from frame 10's group
    before = video->decoded;
    ASSERT_TRUE(video->show(131));  // 121 ahead: the decoder starts again at 131's group
    EXPECT_LE(video->decoded - before, 11);
    EXPECT_EQ(shown(*video), 131 % 30);
}

TEST(WESceneVideoFailures, BadVideosFailWithTheirReasons) {
    VideoMaker maker;
    auto truncated = maker.make("whole.mp4", {"-bf", "0", "-movflags", "+faststart"}, "", 10, "16x16");
    truncated.resize(truncated.size() * 3 / 5);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no video", std::vector<std::uint8_t>(4000, 'x'), "no video track AVFoundation can read"},
        {"too wide", maker.make("wide.mp4", {"-pix_fmt", "yuv444p"}, ",scale=4097:2", 0.2, "16x16"),
         "video of 4097×2 over 4096 a side or 9437184 pixels"},
        {"too dense", maker.make("dense.mp4", {}, "", 1, "16x16", 300), "video over 240 frames a second"},
        // Over the pixel limit but within a side: the decoder itself would refuse to open.
        {"too many pixels", maker.make("large.mp4", {"-preset", "ultrafast"}, "", 0.2, "4000x2400"),
         "video of 4000×2400 over 4096 a side or 9437184 pixels"},
    };
    for (const Case& c : cases) EXPECT_EQ(maker.failure(c.bytes), c.expected) << c.name;
    EXPECT_EQ(maker.failure(maker.make("small.mp4", {}), [] { return false; }), "(cancelled)");

    // A file cut short plays what it holds; past the cut the last decoded frame stays.
    auto cut = maker.open(truncated);
    const auto frames = static_cast<std::int64_t>(cut->times.size());
    EXPECT_GT(frames, 30);
    EXPECT_LT(frames, 150);
    for (std::int64_t i = 1; i < frames; ++i) cut->show(i);
    EXPECT_EQ(cut->failure, std::nullopt);
    EXPECT_EQ(cut->index, frames - 1);
}

}  // namespace
}  // namespace vorlith
