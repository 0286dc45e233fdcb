// The texts that tell a person what to do, as the windows show them on this system: the
// key held at start that keeps scenes still (Alt), where the Vorlith menu is (the tray icon
// or the Vorlith window), the file manager, "this computer", and counts of one in English.
#include "app/model/AppModelTestSupport.h"
#include "app/views/GtkAppWindows.h"
#include "app/views/LibraryWindow.h"
#include "app/views/MenuBarItem.h"
#include "app/views/SettingsWindow.h"
#include "app/views/ViewsTestSupport.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vorlith {
namespace {

using testing::AppModelHarness;

class LinuxTextsX11 : public platform::testing::GtkOnXvfbTest {
protected:
    void TearDown() override {
        Localization::setLanguage(std::nullopt);
        GtkOnXvfbTest::TearDown();
    }
    void shoot(GtkWindow* window, const std::string& name) {
        ASSERT_TRUE(testing::showAndDraw(window, display));
        XWindowAttributes attributes;
        ASSERT_TRUE(XGetWindowAttributes(display, testing::xidOf(window), &attributes));
        screenshot(testing::xidOf(window), attributes.width, attributes.height, name);
    }
    void settle() {
        for (int round = 0; round < 50 && g_main_context_iteration(nullptr, FALSE); ++round) {
        }
    }
    // A scene with the package live playback needs.
    static void addScene(AppModelHarness& harness, const std::string& name) {
        auto item = harness.addItem(name, WallpaperKind::image, true);
        std::filesystem::create_directories(harness.paths.itemDirectory(item.id) / "scene");
        std::ofstream(harness.paths.itemDirectory(item.id) / "scene" / "scene.pkg") << "PKGV0001";
    }
    static std::string suffix(Language language) { return language == Language::chinese ? ".zh.png" : ".en.png"; }

    struct Expected {
        const char* chinese;
        const char* english;
        const char* of(Language language) const { return language == Language::chinese ? chinese : english; }
    };
};

// One scene waiting for the assets, all sound muted: the banner counts one scene in the
// singular, and the mute notice says where to unmute.
TEST_F(LinuxTextsX11, TheLibraryNamesOneWaitingSceneAndTheVorlithMenuForUnmuting) {
    for (auto language : {Language::chinese, Language::english}) {
        Localization::setLanguage(language);
        AppModelHarness harness;
        harness.connected = {testing::makeDisplay("P", 1, true)};
        addScene(harness, "Forest");
        auto& model = harness.make();
        model.refreshDisplays(false);
        model.toggleMuteAll();
        LibraryWindow window(model);
        settle();
        shoot(window.window(), "VorlithLinuxTextsLibrary" + suffix(language));
        for (const Expected& text : {
                 Expected{"1 个场景在等 Wallpaper Engine 的素材才能动起来",
                          "1 scene waits for the Wallpaper Engine assets to come alive"},
                 Expected{"已全部静音（在 Vorlith 菜单里取消）", "All sound is muted (unmute from the Vorlith menu)"},
             })
            EXPECT_TRUE(testing::showsText(GTK_WIDGET(window.window()), text.of(language))) << text.of(language);
    }
}

// Started with Alt held: the Vorlith window's menu names the key Linux reads, not ⌥.
TEST_F(LinuxTextsX11, TheMenuSaysAltWasHeldAtLaunch) {
    for (auto language : {Language::chinese, Language::english}) {
        Localization::setLanguage(language);
        AppModelHarness harness;
        harness.installAssets();
        addScene(harness, "Forest");
        harness.modifierFlags = AppModel::kOptionKeyMask;
        auto& model = harness.make();
        model.startLiveSceneGuard();
        testing::TemporaryFolder icons;
        MenuBarItem item(MenuBarContent(
                             model, [] {}, [] {}),
                         MenuBarLabel(model.updateChecker()), MenuBarItem::Presentation::window, icons.path());
        settle();
        ASSERT_NE(item.window(), nullptr);
        shoot(item.window(), "VorlithLinuxTextsMenu" + suffix(language));
        const Expected held{"本次启动只显示静止画面（打开时按住了 Alt 键）",
                            "Showing stills only this time (Alt was held at launch)"};
        EXPECT_TRUE(testing::showsText(GTK_WIDGET(item.window()), held.of(language)));
    }
}

// The settings: the heat rule, the library's folder in the file manager, the assets copied
// to this computer, and the lock-screen switch this system cannot offer.
TEST_F(LinuxTextsX11, TheSettingsSpeakOfThisComputerAndTheFileManager) {
    for (auto language : {Language::chinese, Language::english}) {
        Localization::setLanguage(language);
        AppModelHarness harness;
        harness.appVersion = std::nullopt;
        auto& model = harness.make();
        GtkAppWindows windows(model);
        windows.showSettings();
        settle();
        ASSERT_NE(windows.settings(), nullptr);
        GtkWidget* settings = GTK_WIDGET(windows.settings()->window());
        shoot(windows.settings()->window(), "VorlithLinuxTextsSettings" + suffix(language));
        for (const Expected& text : {
                 Expected{"电脑过热时", "When the computer is too hot"},
                 Expected{"在文件管理器中显示壁纸库", "Show the Library in the File Manager"},
             })
            EXPECT_TRUE(testing::showsText(settings, text.of(language))) << text.of(language);
    }
}

}  // namespace
}  // namespace vorlith
