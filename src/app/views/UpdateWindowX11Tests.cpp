/*
 * Drives the real update window on a private X server and checks what it shows and which callbacks
 * it fires. The fixture holds the inputs; a test changes them, calls refresh, lets GTK settle,
 * then clicks and reads the counters or the list of opened addresses. No installer or browser
 * runs, because the callbacks just record their calls. Since the inputs do not change by
 * themselves, each installer state is set by hand.
 */
#include "app/views/UpdateWindow.h"

#include "platform/windowing/GtkOnXvfbTestSupport.h"

#include <gdk/gdkx.h>
#include <gtkmm/main.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace vorlith {
namespace {

// CTest names the source folder; run by hand, the compiled-in path of this file does.
std::filesystem::path iconFile() {
    const char* root = std::getenv("VORLITH_TEST_SOURCE_DIR");
    // The fallback climbs three folders, from src/app/views to the source root.
    const std::filesystem::path source =
        root ? std::filesystem::path(root) : std::filesystem::path(__FILE__).parent_path() / "../../..";
    return source / "resources/icons/vorlith.svg";
}

// The update window on the private Xvfb, over inputs the test sets.
class UpdateWindowX11 : public platform::testing::GtkOnXvfbTest {
protected:
    void SetUp() override {
        GtkOnXvfbTest::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone, so it has to
        // be checked here before going on.
        if (IsSkipped() || HasFatalFailure()) return;
        // Both texts hold bold, code, a list, and one https and one http link, so the two
        // languages exercise the same styles and the link filter.
        UpdateRelease release{
            "2.0", "",
            "**全新**的锁屏视频循环，修复了 `Wallpaper Engine` 场景的卡顿。\n\n"
            "- 更快的导入\n- 详见 [发布说明](https://updates.test/notes) 或 [旧页面](http://old.test)"};
        release.notesEnglish =
            "**Brand-new** lock-screen video loops; fixes stutter in `Wallpaper Engine` scenes.\n\n"
            "- Faster imports\n- See the [release notes](https://updates.test/notes) or the "
            "[old page](http://old.test)";
        release.page = "https://updates.test/2.0";
        inputs = UpdateViewInputs{.release = release, .canInstallInPlace = true, .appVersion = "1.4"};
    }
    void TearDown() override {
        // The window goes while GTK is still up, before the base class tears it down. Resetting
        // the language keeps it from leaking into later tests.
        window.reset();
        Localization::setLanguage(std::nullopt);
        GtkOnXvfbTest::TearDown();
    }

    // The language is set before the window is made, because the title is translated in the
    // constructor.
    void open(Language language) {
        Localization::setLanguage(language);
        inputs.language = language;
        window.reset();
        window = std::make_unique<UpdateWindow>(
            UpdateWindow::Sources{.inputs = [this] { return inputs; },
                                  .install = [this] { ++installs; },
                                  .cancel = [this] { ++cancels; },
                                  .openURL = [this](const std::string& address) { opened.push_back(address); },
                                  .iconFile = iconFile()});
        window->move(0, 0);
        window->show_all();
        settle();
    }
    // Lets GTK map and draw what changed.
    void settle() {
        for (int round = 0; round < 30; ++round) {
            while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
            // The sync waits until the X server has handled the requests sent so far, so the
            // events they cause are there for the next round. Once the window is mapped, rounds 6
            // to 29 also sleep 2 ms each, about 48 ms in all.
            gdk_display_sync(gdk_display_get_default());
            if (round > 5 && window->get_mapped()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
    }
    std::vector<std::uint8_t> shot(const std::string& name) {
        const Window xid = gdk_x11_window_get_xid(window->get_window()->gobj());
        return screenshot(xid, window->get_width(), window->get_height(), name);
    }
    // Whether the picture has any pixel far from the background: something was drawn.
    static bool hasInk(const std::vector<std::uint8_t>& rgba) {
        // Steps through four bytes a pixel and ignores alpha. A pixel counts when red, green and
        // blue are all below 100, so mid-grey at 128 does not.
        for (std::size_t at = 0; at + 3 < rgba.size(); at += 4)
            if (rgba[at] < 100 && rgba[at + 1] < 100 && rgba[at + 2] < 100) return true;
        return false;
    }

    // Declared before the window, so it is destroyed after it; the window's callbacks read these
    // members through the fixture.
    UpdateViewInputs inputs;
    std::unique_ptr<UpdateWindow> window;
    int installs = 0;
    int cancels = 0;
    std::vector<std::string> opened;
};

TEST_F(UpdateWindowX11, ShowsTheReleaseAndFollowsTheInstallerInBothLanguages) {
    for (const auto& [language, suffix] : {std::pair{Language::english, "en"}, std::pair{Language::chinese, "zh"}}) {
        SCOPED_TRACE(suffix);
        inputs.install = install_state::Idle{};
        open(language);
        EXPECT_EQ(window->get_title(), language == Language::english ? "Vorlith Update" : "Vorlith 更新");
        EXPECT_EQ(window->get_width(), 460);
        ASSERT_NE(window->notesLabel(), nullptr);
        // Raw asterisks in the label would mean that the Markdown was shown instead of being
        // turned into spans.
        EXPECT_EQ(window->notesLabel()->get_text().raw().find("**"), std::string::npos);
        EXPECT_FALSE(window->notesLabel()->get_use_markup());
        EXPECT_TRUE(hasInk(shot(std::string("VorlithUpdateWindow-offer-") + suffix + ".png")));

        window->primaryButton()->clicked();
        EXPECT_EQ(installs, 1);
        // Counters are reset after each check so that the second language starts from zero.
        installs = 0;

        inputs.install = install_state::Downloading{0.37};
        window->refresh();
        settle();
        EXPECT_EQ(window->content().percent, "37%");
        shot(std::string("VorlithUpdateWindow-downloading-") + suffix + ".png");
        window->secondaryButton()->clicked();
        EXPECT_EQ(cancels, 1);
        cancels = 0;

        // Translated inside the loop, after open has set the language, so the message matches the
        // window.
        inputs.install = install_state::Failed{tr("下载失败（HTTP %lld）", 404)};
        inputs.isImporting = true;
        window->refresh();
        settle();
        EXPECT_FALSE(window->primaryButton()->get_sensitive());
        // A long failure text has to wrap or be cut; an unchanged width shows that it did not push
        // the window wider.
        EXPECT_EQ(window->get_width(), 460);
        shot(std::string("VorlithUpdateWindow-failed-") + suffix + ".png");
        // After a failure the secondary button leads to the release page, where in the downloading
        // state it cancelled.
        window->secondaryButton()->clicked();
        EXPECT_EQ(opened, (std::vector<std::string>{"https://updates.test/2.0"}));
        opened.clear();
        inputs.isImporting = false;

        auto release = inputs.release;
        // Without a release the window has no notes or buttons to click. The release is put back
        // for the next language.
        inputs.release.reset();
        window->refresh();
        settle();
        shot(std::string("VorlithUpdateWindow-current-") + suffix + ".png");
        inputs.release = release;
    }
}

TEST_F(UpdateWindowX11, OpensOnlyHttpsLinksAndPages) {
    open(Language::english);
    const auto& notes = window->content().notes;
    std::vector<std::string> links;
    for (const auto& span : notes.spans)
        if (!span.link.empty()) links.push_back(span.link);
    // The http link is already absent from the spans, so its words are plain text in the notes.
    EXPECT_EQ(links, (std::vector<std::string>{"https://updates.test/notes"}));
    // Every byte of the notes clicked: only the https link opens, and only through its span.
    for (std::size_t index = 0; index < notes.text.size(); ++index) window->activateNotesLink(index);
    // One opening for each byte of the link's text: "release notes" is 13 bytes, so 13 equal
    // addresses and nothing from the bytes around it.
    EXPECT_EQ(opened, std::vector<std::string>(std::string("release notes").size(), "https://updates.test/notes"));
    opened.clear();

    // The page now has an http address, so the click must not reach openURL.
    inputs.release->page = "http://updates.test/2.0";
    inputs.canInstallInPlace = false;
    window->refresh();
    window->primaryButton()->clicked();
    EXPECT_TRUE(opened.empty());

    // Escape closes the offer.
    inputs.canInstallInPlace = true;
    window->refresh();
    settle();
    // Sent through GTK's own dispatch, so the test covers the signal connection as well as the
    // handler.
    GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
    // Freeing the event releases its window, so the event needs a reference of its own.
    key->key.window = GDK_WINDOW(g_object_ref(window->get_window()->gobj()));
    key->key.keyval = GDK_KEY_Escape;
    gtk_main_do_event(key);
    gdk_event_free(key);
    EXPECT_FALSE(window->get_visible());
}

}  // namespace
}  // namespace vorlith
