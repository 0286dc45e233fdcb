#include "app/model/AppModelTestSupport.h"
#include "app/views/LibraryWindow.h"
#include "app/views/ViewsTestSupport.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using testing::AppModelHarness;

class DisplayCardDifferencesX11 : public testing::ViewsOnXvfbTest {};

// The library window's display card under a scene: the notice appears once the card's
// scan ends, in the window's language, and leaves out music while scenes get what plays.
TEST_F(DisplayCardDifferencesX11, TheCardTellsWhatTheSceneMayShowDifferently) {
    for (auto language : {Language::chinese, Language::english}) {
        // Set before the window is built, because the card's texts are looked up in the current
        // language when it is drawn.
        Localization::setLanguage(language);
        const bool chinese = language == Language::chinese;
        AppModelHarness harness;
        harness.connected = {testing::makeDisplay("P", 1, true)};
        harness.scanSceneDifferences = [](const std::filesystem::path&, const std::filesystem::path&) {
            return std::vector<WESceneDifference>{WESceneDifference::lights, WESceneDifference::particles,
                                                  WESceneDifference::media};
        };
        auto item = harness.addItem("Lanterns over the river", WallpaperKind::image, true);
        testing::writeText(harness.paths.itemDirectory(item.id) / "scene" / "scene.pkg", "PKGV0001");
        auto& model = harness.make();
        model.refreshDisplays(false);
        model.apply(item, "P");
        LibraryWindow window(model);
        ASSERT_TRUE(testing::showAndDraw(window.window(), display));
        GtkWidget* panel = window.displayPanel().widget();
        EXPECT_EQ(testing::findNamed(panel, "display-differences"), nullptr);

        // The card asked for the scan when it was drawn; its result redraws the card.
        const std::string notice = chinese ? "和 Wallpaper Engine 可能不一样：聚光灯、管状光或平行光、少数粒子效果、"
                                             "正在播放的音乐（设置里关着）"
                                           : "May look different from Wallpaper Engine: Spot, tube or directional "
                                             "lights, A few particle effects, Now-playing music (off in Settings)";
        ASSERT_TRUE(testing::pumpUntilWithin(
            [&] {
                // The worker job yields the result and the loop then delivers it, so each poll
                // runs both in that order. The widget is looked up again on each poll because a
                // redraw builds the card anew.
                harness.workers.runAll();
                harness.loop.runUntilIdle();
                return testing::findNamed(window.displayPanel().widget(), "display-differences") != nullptr;
            },
            display, std::chrono::seconds(20)));
        EXPECT_TRUE(testing::showsText(window.displayPanel().widget(), notice));
        shoot(window.window(),
              chinese ? "VorlithDisplayCardDifferences.zh.png" : "VorlithDisplayCardDifferences.en.png");

        model.setSceneMedia(true);
        ASSERT_TRUE(testing::pumpUntilWithin(
            [&] {
                // No worker runs in this wait: the scan's result stays as it was, and only the
                // text made from it loses the music part.
                harness.loop.runUntilIdle();
                return !testing::showsText(window.displayPanel().widget(), notice);
            },
            display, std::chrono::seconds(20)));
        EXPECT_TRUE(testing::showsText(window.displayPanel().widget(),
                                       chinese ? "和 Wallpaper Engine 可能不一样：聚光灯、管状光或平行光、少数粒子效果"
                                               : "May look different from Wallpaper Engine: Spot, tube or directional "
                                                 "lights, A few particle effects"));
    }
}

}  // namespace
}  // namespace vorlith
