#include "app/model/AppModel.h"

#include "app/model/AppModelTestSupport.h"
#include "core/live/LiveStill.h"

#include <gtest/gtest.h>

#include <map>

namespace vorlith {
namespace {

using testing::AppModelHarness;

std::shared_ptr<const platform::RgbaImage> still(std::int64_t width, std::int64_t height) {
    auto image = *platform::RgbaImage::create(width, height);
    for (std::size_t i = 0; i < image.pixels().size(); ++i) image.pixels()[i] = i % 4 == 3 ? 255 : 90;
    return std::make_shared<const platform::RgbaImage>(std::move(image));
}

// What the keeper does with a still is its own; these are the model's hand-offs to it.
struct AppModelLiveStills : ::testing::Test {
    AppModelHarness harness;
    Uuid scene;

    void SetUp() override {
        scene = harness.addItem("scene", WallpaperKind::image, true).id;
        harness.make();
        // Whatever the model started on its way up, so that what follows is the stills' own.
        finish();
    }

    // Hands a still to the model the way the wallpaper manager does, and answers whether a
    // write was started for it (the writes before it have all run).
    bool hand(std::int64_t width, std::int64_t height, Size canvas, std::optional<Uuid> item = std::nullopt) {
        harness.manager().onLiveSceneStill(item.value_or(scene), still(width, height), canvas);
        return harness.workers.queued() > 0;
    }
    void finish() {
        harness.workers.runAll();
        harness.loop.runUntilIdle();
    }

    std::filesystem::path stillFile() const { return harness.paths.itemDirectory(scene) / "live-still.jpg"; }
    std::map<Uuid, std::int64_t> kept() const { return harness.model->liveStillPixels(); }
};

TEST_F(AppModelLiveStills, TheManagersStillsAreKeptForTheirCanvas) {
    EXPECT_TRUE(hand(64, 36, {1920, 1080}));
    finish();
    EXPECT_TRUE(LiveStill::isWhole(stillFile()));
    EXPECT_EQ(kept(), (std::map<Uuid, std::int64_t>{{scene, 2304}}));
    EXPECT_FALSE(hand(36, 64, {1920, 1080})) << "the wrong shape keeps fewer pixels";
}

TEST_F(AppModelLiveStills, AStillOfAnItemNoLongerInTheLibraryWritesNothing) {
    const auto deleted = Uuid::random();
    EXPECT_FALSE(hand(64, 36, {64, 36}, deleted));
    finish();
    EXPECT_FALSE(std::filesystem::exists(harness.paths.itemDirectory(deleted)));
    EXPECT_TRUE(kept().empty());
}

TEST_F(AppModelLiveStills, AReportAfterTheModelIsGoneIsDropped) {
    EXPECT_TRUE(hand(16, 9, {16, 9}));
    harness.workers.runAll();
    harness.model.reset();
    harness.loop.runUntilIdle();
    EXPECT_TRUE(LiveStill::isWhole(stillFile()));
}

}  // namespace
}  // namespace vorlith
