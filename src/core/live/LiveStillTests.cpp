/*
 * Tests `pixels` as plain arithmetic, `isWhole` against files built in a temporary folder, and the
 * writer with workers and a main loop that the tests run by hand. A write passes through two
 * stages: running the workers makes the file, and running the loop afterwards delivers the report.
 * Driving them separately lets a test look at the state in between.
 */
#include "core/live/LiveStill.h"

#include "platform/image/ImageEncodingTestSupport.h"
#include "platform/image/ImageHeaderReader.h"
#include "platform/image/JpegEncoder.h"
#include "testing/ByteWriter.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorlith {
namespace {

using testing::ByteWriter;
using testing::ManualLoop;
using testing::ManualWorkers;
using testing::TemporaryFolder;

using Bytes = std::vector<std::uint8_t>;

constexpr auto maxCount = std::numeric_limits<std::int64_t>::max();
constexpr double infinity = std::numeric_limits<double>::infinity();
// Squaring this overflows a double, so the rows using it depend on `pixels` multiplying in long
// double.
constexpr double largest = std::numeric_limits<double>::max();

// Every fourth byte is alpha at 255; the others cycle below 251, so byte 250 holds 250 and byte
// 252 holds 1. The result of `create` is dereferenced at once, so ask only for sizes it accepts.
std::shared_ptr<const platform::RgbaImage> opaqueImage(std::int64_t width, std::int64_t height) {
    auto image = *platform::RgbaImage::create(width, height);
    for (std::size_t i = 0; i < image.pixels().size(); ++i) image.pixels()[i] = i % 4 == 3 ? 255 : i % 251;
    return std::make_shared<const platform::RgbaImage>(std::move(image));
}

Bytes jpegOf(std::int64_t width, std::int64_t height) {
    return platform::JpegEncoder::encode(*opaqueImage(width, height), LiveStill::jpegQuality);
}

void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
    // The stream is a temporary, closed when this statement ends, so the bytes are written before
    // the caller opens the file. Opening truncates, which lets a table of cases reuse one name.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    // Stream buffer iterators skip no whitespace, so the bytes arrive as stored.
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

// `jpeg` with APP15 segments of `segmentBytes` each between its start marker and the rest,
// pushing the frame header that far into the file.
Bytes withMetadataBefore(const Bytes& jpeg, int segments, std::uint16_t segmentBytes) {
    // `segmentBytes` counts the two length bytes but not the marker, so it must be at least 2, and
    // a segment takes `segmentBytes` + 2 bytes of the file. For 60000 the length is written as
    // 0xEA 0x60 and 59998 payload bytes follow.
    ByteWriter file;
    file.u8(0xFF).u8(0xD8);  // start of image
    for (int index = 0; index < segments; ++index) {
        file.u8(0xFF)
            .u8(0xEF)                                          // APP15
            .u8(static_cast<std::uint8_t>(segmentBytes >> 8))  // length, big-endian,
            .u8(static_cast<std::uint8_t>(segmentBytes))       //   counting itself
            .fill(segmentBytes - 2u, 0x20);                    // payload
    }
    file.raw(std::span(jpeg).subspan(2));  // everything after the original start marker
    return file.bytes();
}

// `jpeg` with the height of its baseline frame header set to `height`.
Bytes withFrameHeight(Bytes jpeg, std::uint16_t height) {
    // Takes the first 0xFF 0xC0 pair after the start marker. The bound keeps `at + 6`, the last
    // byte written, inside the data.
    for (std::size_t at = 2; at + 7 < jpeg.size(); ++at) {
        if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xC0) {
            // marker (2), length (2), precision (1), then the height, big-endian
            jpeg[at + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[at + 6] = static_cast<std::uint8_t>(height);
            return jpeg;
        }
    }
    // Records a failure and carries on, as the fatal FAIL() cannot be used in a function that
    // returns a value.
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

// A set, because directory iteration has no fixed order.
std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The result is the area times the smaller of the aspect ratio and its inverse. For 1080x1920 on
// 1920x1080 the ratio is (1080 * 1080) / (1920 * 1920) = 0.31640625, and 2073600 times that is
// 656100. The area 10.5 * 3 = 31.5 rounds to 32 with a canvas but truncates to 31 without one. The
// square of 3037000500 is 9223372037000250000, just above 2^63.
TEST(LiveStillTests, PixelsCountWhatRemainsOfTheStillCutToTheCanvasShape) {
    const struct {
        const char* name;
        Size size, canvas;
        std::int64_t pixels;
    } cases[] = {
        {"same shape", {1920, 1080}, {1920, 1080}, 2073600},
        {"same shape, smaller", {960, 540}, {1920, 1080}, 518400},
        {"portrait still of a landscape canvas", {1080, 1920}, {1920, 1080}, 656100},
        {"landscape still of a portrait canvas", {1920, 1080}, {1080, 1920}, 656100},
        {"halves round away from zero", {10.5, 3}, {10.5, 3}, 32},
        {"no canvas", {100, 100}, {0, 0}, 10000},
        {"no canvas truncates", {10.5, 3}, {0, 0}, 31},
        {"canvas with one empty side", {100, 100}, {1920, 0}, 10000},
        {"negative canvas", {100, 100}, {-1920, 1080}, 10000},
        {"canvas not a number", {100, 100}, {NAN, 1080}, 10000},
        {"infinite canvas", {100, 100}, {infinity, 1080}, 10000},
        {"empty still", {0, 0}, {1920, 1080}, 0},
        {"still without width", {0, 1080}, {1920, 1080}, 0},
        {"still without height", {1920, 0}, {0, 0}, 0},
        {"negative still", {-1920, -1080}, {1920, 1080}, 0},
        {"still not a number", {NAN, 1080}, {1920, 1080}, 0},
        {"infinite still", {infinity, 1080}, {0, 0}, 0},
        {"a pixel on a line-shaped canvas", {1, 1}, {10000, 1}, 0},
        {"a line on a line across it", {100000, 1}, {1, 100000}, 0},
        {"a tall line on a tall canvas", {1, 100000}, {1, 100000}, 100000},
        {"area just over the range", {3037000500, 3037000500}, {0, 0}, maxCount},
        {"area far over the range", {1e300, 1e300}, {1, 1}, maxCount},
        {"largest sizes everywhere", {largest, largest}, {largest, largest}, maxCount},
        {"largest still on the most extreme canvas", {largest, 1}, {1, largest}, 0},
        {"tiny still", {1e-300, 1e-300}, {1920, 1080}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LiveStill::pixels(c.size, c.canvas), c.pixels);
    }
}

class LiveStillFiles : public ::testing::Test {
protected:
    // Returns the path so that a call can be nested in a check. `name` may reach into a subfolder,
    // which must already exist.
    std::filesystem::path write(const std::string& name, const Bytes& bytes) {
        const auto path = folder / name;
        writeBytes(path, bytes);
        return path;
    }

    TemporaryFolder folder;
};

// `isWhole` looks at the last two bytes first, so a row reaches the header checks only if it ends
// in 0xFF 0xD9. The PNG, the cut file and the one with a trailing byte stop there; the run of 0x41
// gets past and is refused as no JPEG.
TEST_F(LiveStillFiles, OnlyACompleteJpegOfAPositiveSizeIsWhole) {
    const auto jpeg = jpegOf(40, 30);
    Bytes cutShort(jpeg.begin(), jpeg.end() - 1);
    Bytes trailingBytes = jpeg;
    trailingBytes.push_back(0x00);
    const auto png = platform::testing::encodePng(Bytes(4 * 4 * 4, 0xFF), 4, 4);
    Bytes notAnImage(100, 0x41);
    notAnImage.push_back(0xFF);
    notAnImage.push_back(0xD9);

    // Two segments push the frame header past 2 + 2 * 60002 = 120006 bytes, beyond the first read
    // of 4096 but within the second of 262144. Five push it past 300012, beyond both.
    const struct {
        const char* name;
        Bytes bytes;
        bool whole;
    } cases[] = {
        {"complete", jpeg, true},
        {"metadata before the frame header", withMetadataBefore(jpeg, 2, 60000), true},
        {"cut short by one byte", cutShort, false},
        {"bytes after the end marker", trailingBytes, false},
        {"PNG named .jpg", png, false},
        {"empty", {}, false},
        {"one byte", {0xFF}, false},
        {"only an end marker", {0xFF, 0xD9}, false},
        {"start and end markers, no frame", {0xFF, 0xD8, 0xFF, 0xD9}, false},
        {"not an image, ending in the end marker", notAnImage, false},
        {"frame of height 0", withFrameHeight(jpeg, 0), false},
        // Bounded reading: a frame header this far in is not looked for.
        {"frame header beyond the part read", withMetadataBefore(jpeg, 5, 60000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LiveStill::isWhole(write("live-still.jpg", c.bytes)), c.whole);
    }
}

// The missing file fails to open; the folder and the pipe are refused because neither is a regular
// file.
TEST_F(LiveStillFiles, WhatIsNoReadableFileIsNotWhole) {
    EXPECT_FALSE(LiveStill::isWhole(folder / "missing.jpg"));

    std::filesystem::create_directory(folder / "folder.jpg");
    EXPECT_FALSE(LiveStill::isWhole(folder / "folder.jpg"));

    // A pipe would block a reader that waits for its data.
    const auto pipe = folder / "pipe.jpg";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The pipe has no writer, so opening it without O_NONBLOCK would hang the test instead of
    // failing it.
    EXPECT_FALSE(LiveStill::isWhole(pipe));
}

class LiveStillWriter : public LiveStillFiles {
protected:
    // Runs the queued writes, then their reports on the main loop.
    void finish() {
        // The order matters: a report reaches the loop only after its write has run.
        workers.runAll();
        loop.runUntilIdle();
    }

    // `workers` and `loop` are declared before `writer`, which is built from references to them;
    // members are destroyed in reverse, so both outlive it.
    ManualWorkers workers;
    ManualLoop loop;
    LiveStill writer{workers, loop};
    std::vector<bool> reports;
    std::function<void(bool)> report = [this](bool written) { reports.push_back(written); };
};

TEST_F(LiveStillWriter, WritesAWholeJpegOffTheMainThreadAndReportsOnIt) {
    const auto target = folder / "live-still.jpg";
    writer.write(opaqueImage(64, 36), target, report);

    // Running the loop alone must not make the file, or the write would be happening on the main
    // thread.
    loop.runUntilIdle();
    EXPECT_FALSE(std::filesystem::exists(target));
    workers.runAll();
    EXPECT_TRUE(LiveStill::isWhole(target));
    // The file is complete by now, but its report still waits for the loop.
    EXPECT_TRUE(reports.empty());
    loop.runUntilIdle();
    EXPECT_EQ(reports, std::vector<bool>{true});

    const auto header = platform::ImageHeaderReader::read(readBytes(target));
    EXPECT_EQ(header.container, platform::ImageContainer::jpeg);
    EXPECT_EQ(header.width, 64);
    EXPECT_EQ(header.height, 36);
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"live-still.jpg"});
}

TEST_F(LiveStillWriter, WritesRunOneAtATimeAndTheLastOneLands) {
    const auto target = folder / "live-still.jpg";
    std::vector<std::string> order;
    writer.write(opaqueImage(64, 36), target,
                 [&](bool written) { order.push_back("first " + std::to_string(written)); });
    writer.write(opaqueImage(32, 18), target,
                 [&](bool written) { order.push_back("second " + std::to_string(written)); });

    // Only one write at a time is in the pool.
    EXPECT_EQ(workers.queued(), 1u);
    // Two tasks run although one was queued: the second enters the pool once the first is through.
    EXPECT_EQ(workers.runAll(), 2u);
    loop.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"first 1", "second 1"}));
    // The widths tell the writes apart: 64 here would mean that the first one landed last.
    EXPECT_EQ(platform::ImageHeaderReader::read(readBytes(target)).width, 32);
}

TEST_F(LiveStillWriter, RemovesTheLeftoversOfThisStillAndNothingElse) {
    // To be removed, a name must start with the stem and a dot, optionally after a leading dot,
    // and hold `.jpg.tmp`. `live-stillX` has no dot right after the stem; the `.bak` and
    // `.png.tmp` names lack the mark.
    const std::string kept[] = {"other.1A2B3C4D.jpg.tmp", "live-stillX.1A2B3C4D.jpg.tmp", "live-still.jpg.bak",
                                "live-still.1A2B3C4D.png.tmp", "notes.txt"};
    // The mark may stand anywhere in the name: in the last one more text follows it.
    const std::string removed[] = {"live-still.1A2B3C4D.jpg.tmp", ".live-still.x.jpg.tmp",
                                   ".live-still.jpg.tmp-0123456789abcdef"};
    for (const auto& name : kept) write(name, {1});
    for (const auto& name : removed) write(name, {1});

    writer.write(opaqueImage(8, 8), folder / "live-still.jpg", report);
    finish();

    std::set<std::string> expected(std::begin(kept), std::end(kept));
    expected.insert("live-still.jpg");
    EXPECT_EQ(namesIn(folder.path()), expected);
}

// Both writes fail before the target is touched: encoding comes ahead of the replacement, and a
// null image returns even before encoding.
TEST_F(LiveStillWriter, AFailedWriteReportsFalseAndLeavesTheOldStill) {
    const auto old = jpegOf(16, 16);
    const auto target = write("live-still.jpg", old);

    // Wider than a JPEG may be: the encoder refuses it.
    writer.write(opaqueImage(65501, 1), target, report);
    writer.write(nullptr, target, report);
    finish();

    EXPECT_EQ(reports, (std::vector<bool>{false, false}));
    EXPECT_EQ(readBytes(target), old);
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"live-still.jpg"});
}

// Here the image encodes well and the replacement itself fails, once for want of a parent folder
// and once because a non-empty folder stands at the target.
TEST_F(LiveStillWriter, AWriteIntoAMissingFolderFailsWithoutMakingIt) {
    const auto gone = folder / "deleted-item";
    writer.write(opaqueImage(8, 8), gone / "live-still.jpg", report);
    std::filesystem::create_directory(folder / "taken.jpg");
    write("taken.jpg/inside", {1});
    writer.write(opaqueImage(8, 8), folder / "taken.jpg", report);
    finish();

    EXPECT_EQ(reports, (std::vector<bool>{false, false}));
    EXPECT_FALSE(std::filesystem::exists(gone));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "taken.jpg"));
}

TEST_F(LiveStillWriter, AWriteStartedGoesOnWhenTheWriterIsGone) {
    const auto target = folder / "live-still.jpg";
    {
        // The queued task holds its own image and path and uses nothing of the writer, so it can
        // run after the writer is destroyed. The loop must still exist to deliver the report.
        LiveStill shortLived(workers, loop);
        shortLived.write(opaqueImage(8, 8), target, report);
    }
    finish();
    EXPECT_EQ(reports, std::vector<bool>{true});
    EXPECT_TRUE(LiveStill::isWhole(target));
}

}  // namespace
}  // namespace vorlith
