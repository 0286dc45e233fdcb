#include "platform/media/GstLoopingPlayer.h"
#include "platform/movie/VideoEditList.h"
#include "testing/GreyVideos.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vorlith::platform {
namespace {

// The patches that hide an edit list leave GStreamer's demuxer the whole media, not the
// list's shorter timeline: the player then plays each stretch by a seek of its own.
TEST(VideoEditHiding, TheDemuxerSeesTheWholeMedia) {
    testing::TemporaryFolder folder;
    const auto file = folder / "edited.mp4";
    ASSERT_TRUE(testing::makeGreyVideo(file, testing::GreyVideo{2, 64, 48, false, false, "15", {}, false}));
    ASSERT_TRUE(testing::setVideoEdits(file, {{-1, 0.25}, {1.0, 0.5}, {0.0, 0.5}}));

    const VideoEditList edits = VideoEditList::readFile(file);
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (const auto& patch : edits.hidingPatches) {
        ASSERT_LE(patch.offset + patch.bytes.size(), bytes.size());
        std::copy(patch.bytes.begin(), patch.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(patch.offset));
    }
    std::ofstream(folder / "hidden.mp4", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_NEAR(GstVideoPlayers::durationOf(file), 1.25, 0.01);
    EXPECT_NEAR(GstVideoPlayers::durationOf(folder / "hidden.mp4"), 2.0, 0.01);
}

}  // namespace
}  // namespace vorlith::platform
