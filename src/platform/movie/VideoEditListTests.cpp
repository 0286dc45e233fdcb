/*
 * Checks the edit list reader on small generated videos whose edit lists are set by a helper, and
 * on hand-built damaged bytes. Between them the tests cover the segments and times read, the
 * patches that hide a list, the choice of when a list needs its own playback, and input that must
 * read as no list. Reading from memory and reading from a file are both exercised, as they walk
 * the top-level boxes with separate code.
 */
#include "platform/movie/VideoEditList.h"

#include "testing/GreyVideos.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vorlith::platform {
namespace {

std::vector<std::uint8_t> bytesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An empty edit, then two stretches out of order: read back as written, and the patches
// that hide the list leave a file with no edit list.
TEST(VideoEditList, ReadsTheListAndHidesIt) {
    testing::TemporaryFolder folder;
    const auto file = folder / "edited.mp4";
    ASSERT_TRUE(testing::makeGreyVideo(file, testing::GreyVideo{2, 64, 48, false, false, "15", {}, false}));
    // Each pair is a media start and a length in seconds; a start of -1 makes an empty edit.
    ASSERT_TRUE(testing::setVideoEdits(file, {{-1, 0.25}, {1.0, 0.5}, {0.0, 0.5}}));

    const VideoEditList edits = VideoEditList::readFile(file);
    ASSERT_TRUE(edits.segments);
    // The empty edit fills 0 to 0.25, so the first stretch lands at 0.25 and the second at 0.25 +
    // 0.5 = 0.75. The empty edit itself is not among the segments.
    EXPECT_EQ(*edits.segments, (std::vector<VideoEditList::Segment>{{1.0, 0.5, 0.25, 0.5}, {0.0, 0.5, 0.75, 0.5}}));
    // 0.25 + 0.5 + 0.5: the empty edit counts towards the length.
    EXPECT_DOUBLE_EQ(edits.timelineLength, 1.25);
    ASSERT_TRUE(edits.mediaDuration);
    EXPECT_NEAR(*edits.mediaDuration, 2.0, 1e-3);
    EXPECT_TRUE(edits.needsOwnPlayback());

    auto bytes = bytesOf(file);
    EXPECT_EQ(VideoEditList::read(bytes).segments, edits.segments) << "the same from bytes as from the file";
    for (const auto& patch : edits.hidingPatches) {
        // An assertion that stops the test, because the copy below would otherwise write past the
        // buffer.
        ASSERT_LE(patch.offset + patch.bytes.size(), bytes.size());
        std::copy(patch.bytes.begin(), patch.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(patch.offset));
    }
    const VideoEditList hidden = VideoEditList::read(bytes);
    EXPECT_FALSE(hidden.segments) << "no edit box is left";
    EXPECT_FALSE(hidden.needsOwnPlayback());
}

TEST(VideoEditList, PlainListsNeedNoPlaybackOfTheirOwn) {
    struct Case {
        const char* name;
        std::vector<testing::VideoEdit> edits;
        bool own;
    };
    // The start offset stays false because a single seek into the media covers it; the delay and
    // the second stretch each need more than one continuous run.
    const std::vector<Case> cases = {
        {"the whole media", {{0.0, 2.0}}, false},
        {"a start offset", {{0.4, 1.6}}, false},
        {"a delay", {{-1, 0.5}, {0.0, 2.0}}, true},
        {"two stretches", {{0.0, 1.0}, {1.0, 1.0}}, true},
    };
    testing::TemporaryFolder folder;
    const auto file = folder / "plain.mp4";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testing::makeGreyVideo(file, testing::GreyVideo{2, 64, 48, false, false, "15", {}, false}));
        ASSERT_TRUE(testing::setVideoEdits(file, c.edits));
        EXPECT_EQ(VideoEditList::readFile(file).needsOwnPlayback(), c.own);
    }
}

// Damaged boxes read as no edit list, without reading past the bytes or allocating what a
// size field claims.
TEST(VideoEditList, DamagedFilesReadAsNoList) {
    // Writes the size it is given without working it out from the payload, so that a case can lie
    // about it.
    const auto box = [](std::uint32_t size, const char* type, std::vector<std::uint8_t> payload = {}) {
        std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                                        static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
        bytes.insert(bytes.end(), type, type + 4);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // The last case has honest sizes, 8 for the edit box, 16 for the track and 24 for the movie,
    // and fails only for want of a media box. The others break off at the top-level box header.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"a header cut short", {0, 0, 0}},
        {"a movie box larger than the file", box(4000, "moov", {1, 2, 3})},
        {"a movie box claiming 4 GiB", box(0xFFFFFFF0u, "moov")},
        {"a box smaller than its header", box(4, "moov")},
        {"a large size cut short", box(1, "moov", {0, 0})},
        {"a track without media", box(24, "moov", box(16, "trak", box(8, "edts")))},
    };
    testing::TemporaryFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VideoEditList fromBytes = VideoEditList::read(c.bytes);
        EXPECT_FALSE(fromBytes.segments);
        EXPECT_FALSE(fromBytes.needsOwnPlayback());
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // they are read back. Opening it truncates what the case before left.
        std::ofstream(folder / "damaged.mp4", std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        EXPECT_FALSE(VideoEditList::readFile(folder / "damaged.mp4").segments);
    }
    EXPECT_FALSE(VideoEditList::readFile(folder / "missing.mp4").segments);
}

}  // namespace
}  // namespace vorlith::platform
