#include "app/model/AppModelTestSupport.h"
#include "app/views/LibraryWindow.h"
#include "app/views/ViewsTestSupport.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using testing::AppModelHarness;

class DisplayCardStillX11 : public testing::ViewsOnXvfbTest {};

// The library window stays open while the reasons for a scene's still come and go: the
// device's answer arriving after the start, and a live run that fails. Its display card
// follows each, in the window's language.
TEST_F(DisplayCardStillX11, TheCardFollowsWhyTheSceneShowsItsStillWhileTheWindowIsOpen) {
    for (auto language : {Language::chinese, Language::english}) {
        Localization::setLanguage(language);
        const bool chinese = language == Language::chinese;
        AppModelHarness harness;
        harness.connected = {testing::makeDisplay("P", 1, true)};
        harness.installAssets();
        harness.capabilities.sceneGPU = false;
        harness.capabilities.graphicsDevice = false;
        AppModel::SceneDeviceSettled answer;
        harness.sceneDeviceProbe = [&answer](AppModel::SceneDeviceSettled settled) { answer = std::move(settled); };
        auto item = harness.addItem("Lanterns over the river", WallpaperKind::image, true);
        testing::writeText(harness.paths.itemDirectory(item.id) / "scene" / "scene.pkg", "PKGV0001");
        auto& model = harness.make();
        model.start();
        model.apply(item, "P");
        LibraryWindow window(model);
        ASSERT_TRUE(testing::showAndDraw(window.window(), display));
        const auto shows = [&](const std::string& text) {
            return testing::pumpUntilWithin(
                [&] {
                    harness.loop.runUntilIdle();
                    return testing::showsText(window.displayPanel().widget(), text);
                },
                display, std::chrono::seconds(20));
        };
        EXPECT_EQ(model.stillText(item), std::nullopt) << "no reason before the answer";

        ASSERT_TRUE(answer);
        answer(true, true);
        EXPECT_TRUE(harness.lastPlayback(0).liveScene.has_value());
        // The scene's renderer reports that its live run failed.
        harness.manager().onLiveSceneFailure(item.id);
        const auto failed = model.stillText(item);
        ASSERT_TRUE(failed);
        EXPECT_TRUE(failed->starts_with(chinese ? "显示静止画面：这次动态播放失败了"
                                                : "Showing its still: live playback failed this time"))
            << *failed;
        EXPECT_TRUE(shows(*failed));
        shoot(window.window(), chinese ? "VorlithDisplayCardStill.zh.png" : "VorlithDisplayCardStill.en.png");
    }
}

}  // namespace
}  // namespace vorlith
