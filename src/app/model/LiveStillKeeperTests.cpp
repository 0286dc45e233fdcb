/*
 * Drives LiveStillKeeper against a real temporary folder while the test decides when background
 * work and main-loop work run. A still goes in through `hand`, waits in the manual workers,
 * reaches the disk in `workers.runAll()`, and is reported back to the keeper only when the loop
 * runs. Tests about the moment between write and report run those two steps apart; the others use
 * `finish`. Results are read both from the file on disk and from the keeper's map of measures,
 * because the two can differ.
 */
#include "app/model/LiveStillKeeper.h"

#include "platform/image/ImageHeaderReader.h"
#include "platform/image/JpegEncoder.h"
#include "testing/CaptureLogSink.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace vorlith {
namespace {

using testing::CaptureLogSink;

using PixelSize = std::pair<std::int64_t, std::int64_t>;

// Bytes 3, 7, 11 and so on get 255 and the rest 90, which gives a uniform opaque gray; the tests
// here look only at the size.
std::shared_ptr<const platform::RgbaImage> still(std::int64_t width, std::int64_t height) {
    auto image = *platform::RgbaImage::create(width, height);
    for (std::size_t i = 0; i < image.pixels().size(); ++i) image.pixels()[i] = i % 4 == 3 ? 255 : 90;
    return std::make_shared<const platform::RgbaImage>(std::move(image));
}

struct LiveStillKeeperTests : ::testing::Test {
    testing::TemporaryFolder folder;
    AppPaths paths{folder / "Vorlith"};
    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    Uuid scene = Uuid::random();
    // The keeper's `isInLibrary` reads this set at the time of the call, so a test can add an item
    // after the keeper is built.
    std::set<Uuid> library{scene};
    // Optional so that `SetUp` can build it late and a test can destroy it early. It is declared
    // last, so it is destroyed before the loop, workers and library it was given.
    std::optional<LiveStillKeeper> keeper;

    void SetUp() override {
        // `putStillOnDisk` opens a file in this folder, and an ofstream does not create missing
        // directories.
        std::filesystem::create_directories(paths.itemDirectory(scene));
        keeper.emplace(LiveStillKeeper::Dependencies{
            .scheduler = loop,
            .workers = &workers,
            .paths = paths,
            .isInLibrary = [this](const Uuid& id) { return library.contains(id); },
            .log = platform::Logger("test", "LiveStillKeeper"),
        });
    }

    // Hands a still to the keeper the way the wallpaper manager does, and answers whether
    // a write was started for it (the writes before it have all run).
    bool hand(std::int64_t width, std::int64_t height, Size canvas, std::optional<Uuid> item = std::nullopt) {
        keeper->keep(still(width, height), canvas, item.value_or(scene));
        return workers.queued() > 0;
    }
    // Runs the queued writes, then their reports on the main loop.
    void finish() {
        // The workers go first because a write puts its report on the loop only once it has run;
        // in the other order the reports would be left waiting.
        workers.runAll();
        loop.runUntilIdle();
    }

    std::filesystem::path stillFile() const { return paths.itemDirectory(scene) / "live-still.jpg"; }
    std::optional<PixelSize> stillOnDisk() const {
        // A header sits at the front and can outlive a cut at the end, so a broken file is turned
        // away here before its size is read.
        if (!LiveStill::isWhole(stillFile())) return std::nullopt;
        std::ifstream file(stillFile(), std::ios::binary);
        const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(file), {});
        const auto header = platform::ImageHeaderReader::read(bytes);
        return PixelSize{header.width, header.height};
    }
    // Writes behind the keeper's back, so the file exists without a measure. `cutBytes` is taken
    // off the end and must not exceed the encoded size, as the subtraction is unsigned.
    void putStillOnDisk(std::int64_t width, std::int64_t height, std::size_t cutBytes = 0) const {
        auto bytes = platform::JpegEncoder::encode(*still(width, height), LiveStill::jpegQuality);
        bytes.resize(bytes.size() - cutBytes);
        std::ofstream(stillFile(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::map<Uuid, std::int64_t> kept() const { return keeper->pixels(); }
};

TEST_F(LiveStillKeeperTests, AStillIsWrittenOnlyWhenItKeepsMorePixelsThanTheOneKept) {
    const Size canvas{1920, 1080};
    EXPECT_TRUE(hand(64, 36, canvas));
    finish();
    EXPECT_EQ(stillOnDisk(), PixelSize(64, 36));
    // The still has the canvas's 16:9 shape, so all of its 64 * 36 = 2304 pixels count.
    EXPECT_EQ(kept(), (std::map<Uuid, std::int64_t>{{scene, 2304}}));

    EXPECT_FALSE(hand(64, 36, canvas)) << "the same measure";
    EXPECT_FALSE(hand(36, 64, canvas)) << "the wrong shape keeps fewer pixels";
    // 60x60 has 3600 pixels, but its largest 16:9 part is 60 by 33.75, about 2025, which is below
    // the 2304 kept.
    EXPECT_FALSE(hand(60, 60, canvas)) << "more pixels, but fewer of the canvas's shape";

    EXPECT_TRUE(hand(128, 72, canvas));
    finish();
    EXPECT_EQ(stillOnDisk(), PixelSize(128, 72));
    EXPECT_EQ(kept().at(scene), 9216);
}

TEST_F(LiveStillKeeperTests, AFirstStillWithoutPixelsIsWrittenOnlyOverABrokenFile) {
    // One pixel on a canvas 10000 times wider than tall keeps nothing of the canvas's shape.
    const Size lineCanvas{10000, 1};
    // The cases below rest on this zero: a measure of 0 beats nothing, so only the state of the
    // file can decide.
    ASSERT_EQ(LiveStill::pixels({1, 1}, lineCanvas), 0);

    putStillOnDisk(16, 9);
    EXPECT_FALSE(hand(1, 1, lineCanvas)) << "a whole file";
    EXPECT_EQ(stillOnDisk(), PixelSize(16, 9));
    EXPECT_TRUE(kept().empty());

    // A single byte missing from the end is enough for the file to count as broken.
    putStillOnDisk(16, 9, 1);
    EXPECT_TRUE(hand(1, 1, lineCanvas)) << "a file cut short";
    finish();
    EXPECT_EQ(stillOnDisk(), PixelSize(1, 1));

    std::filesystem::remove(stillFile());
    EXPECT_TRUE(hand(1, 1, lineCanvas)) << "no file";
    finish();
    EXPECT_EQ(stillOnDisk(), PixelSize(1, 1));
    // A written still of no pixels is recorded as 0, which is not the same as having no entry.
    EXPECT_EQ(kept(), (std::map<Uuid, std::int64_t>{{scene, 0}}));
}

TEST_F(LiveStillKeeperTests, APendingWriteNeverCountsAsBroken) {
    const Size canvas{16, 9};
    EXPECT_TRUE(hand(16, 9, canvas));
    EXPECT_FALSE(std::filesystem::exists(stillFile()));
    EXPECT_TRUE(keeper->isWriting(scene));
    // The file is missing, but a write of it is on its way.
    hand(16, 9, canvas);
    // The count shows that the second `hand` queued nothing. Its own answer could not, since the
    // first write was still in the queue.
    EXPECT_EQ(workers.runAll(), 1u);

    // Written, but the keeper has not heard so yet: still pending.
    std::filesystem::remove(stillFile());
    EXPECT_FALSE(hand(16, 9, canvas));
    EXPECT_TRUE(keeper->isWriting(scene));

    loop.runUntilIdle();
    EXPECT_FALSE(keeper->isWriting(scene));
    // The measure kept is the same 144 pixels, so it is the missing file alone that lets this
    // write start.
    EXPECT_TRUE(hand(16, 9, canvas)) << "reported: the missing file is broken again";
    finish();
    EXPECT_EQ(stillOnDisk(), PixelSize(16, 9));
}

TEST_F(LiveStillKeeperTests, AfterAFailedWriteOfTheLargestStillTheNextIsWrittenWhateverItsSize) {
    CaptureLogSink log;
    EXPECT_TRUE(hand(16, 9, {16, 9}));
    finish();

    // Wider than a JPEG may be: this write fails and leaves the old still.
    EXPECT_TRUE(hand(65501, 1, {65501, 1}));
    finish();
    EXPECT_EQ(stillOnDisk(), PixelSize(16, 9));
    EXPECT_TRUE(log.contains("Could not write " + stillFile().string()));
    // The failed still's measure is dropped and the older one does not come back, although the
    // 16x9 file is still on disk.
    EXPECT_TRUE(kept().empty());
    EXPECT_FALSE(keeper->isWriting(scene));

    // 64 pixels are fewer than the 144 on disk, but with no measure kept there is nothing to beat.
    EXPECT_TRUE(hand(8, 8, {8, 8}));
    finish();
    EXPECT_EQ(stillOnDisk(), PixelSize(8, 8));
    EXPECT_EQ(kept().at(scene), 64);
}

TEST_F(LiveStillKeeperTests, AFailedWriteKeepsTheMeasureOfALaterStill) {
    EXPECT_TRUE(hand(65501, 1, {65501, 1}));
    hand(300, 300, {300, 300});  // queued behind the failing write
    finish();
    EXPECT_EQ(stillOnDisk(), PixelSize(300, 300));
    EXPECT_EQ(kept().at(scene), 90000);
    // 40000 pixels lose to the 90000 kept, so the earlier failure took away only its own measure
    // and not that of the later still.
    EXPECT_FALSE(hand(200, 200, {200, 200}));
}

TEST_F(LiveStillKeeperTests, AStillOfAnItemNoLongerInTheLibraryWritesNothing) {
    const auto deleted = Uuid::random();
    EXPECT_FALSE(hand(64, 36, {64, 36}, deleted));
    finish();
    EXPECT_FALSE(std::filesystem::exists(paths.itemDirectory(deleted)));
    EXPECT_TRUE(kept().empty());
    EXPECT_FALSE(keeper->isWriting(deleted));
}

TEST_F(LiveStillKeeperTests, AForgottenMeasureLetsTheNextStillBeWrittenWhateverItsSize) {
    const auto other = Uuid::random();
    library.insert(other);
    std::filesystem::create_directories(paths.itemDirectory(other));
    EXPECT_TRUE(hand(64, 36, {64, 36}));
    EXPECT_TRUE(hand(64, 36, {64, 36}, other));
    finish();

    keeper->forget(scene);
    EXPECT_EQ(kept(), (std::map<Uuid, std::int64_t>{{other, 2304}}));
    EXPECT_FALSE(hand(16, 9, {16, 9}, other)) << "a smaller still of an item still measured";
    // The 64x36 file is still whole on disk, so this write starts because the measure is gone, not
    // because the file is broken.
    EXPECT_TRUE(hand(16, 9, {16, 9})) << "any still of the forgotten item";
    finish();
    EXPECT_EQ(stillOnDisk(), PixelSize(16, 9));

    keeper->forgetAll();
    EXPECT_TRUE(kept().empty());
    EXPECT_TRUE(hand(16, 9, {16, 9}, other));
    finish();
}

TEST_F(LiveStillKeeperTests, WithoutWorkersNothingIsWritten) {
    LiveStillKeeper idle({.scheduler = loop,
                          .workers = nullptr,
                          .paths = paths,
                          .isInLibrary = [](const Uuid&) { return true; },
                          .log = platform::Logger("test", "LiveStillKeeper")});
    idle.keep(still(16, 9), {16, 9}, scene);
    // No measure may be recorded here, as it would stand for a write that never happens.
    EXPECT_TRUE(idle.pixels().empty());
    EXPECT_FALSE(idle.isWriting(scene));
    idle.keep(nullptr, {16, 9}, scene);
    EXPECT_TRUE(idle.pixels().empty());
}

TEST_F(LiveStillKeeperTests, AReportAfterTheKeeperIsGoneIsDropped) {
    EXPECT_TRUE(hand(16, 9, {16, 9}));
    // The write is done but its report still waits in the loop, so the loop runs it after the
    // keeper has been destroyed. The report must not reach the keeper, and the file stays.
    workers.runAll();
    keeper.reset();
    loop.runUntilIdle();
    EXPECT_EQ(stillOnDisk(), PixelSize(16, 9));
}

}  // namespace
}  // namespace vorlith
