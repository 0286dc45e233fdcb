/*
 * Runs the guide's real window on an X display and checks its lines, size, keys, clipboard text
 * and looks. The selection service is a fake, and the fixture holds the status, so a test can
 * change it under an open window. Events are pumped by hand: showAndDraw() has to come before
 * press() and shoot(), which need the window to exist. The loops over both languages share one
 * fixture, so each pass starts from what the last one left.
 */
#include "app/views/LockScreenGuideView.h"

#include "app/model/services/FakeLockScreenSelection.h"
#include "platform/i18n/Localization.h"
#include "platform/windowing/GtkOnXvfbTestSupport.h"

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <thread>

// Xlib's macro would rewrite the selection's `Status`.
#undef Status

namespace vorlith {
namespace {

using Service = LockScreenSelectionService;

class GuideViewTest : public platform::testing::GtkOnXvfbTest {
protected:
    // The language goes back first, then the base class takes down its own part; an override that
    // left out that call would skip it.
    void TearDown() override {
        Localization::setLanguage(std::nullopt);
        GtkOnXvfbTest::TearDown();
    }
    // Runs GTK until the panel is mapped and drawn.
    void showAndDraw(LockScreenGuideView& view) {
        view.show();
        // The wait polls every 5 ms and gives up after ten seconds, so a window that never appears
        // cannot hang the run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
            // The GDK window is asked for before it is used, as it does not exist until the widget
            // is realised.
            if (view.get_mapped() && view.get_window() && view.get_window()->is_viewable()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Layout and drawing go on after mapping, so this pumps for at least 20 × 5 = 100 ms more.
        // When the panel is already up, the loop above ends on its first pass and this one lets
        // new lines settle.
        for (int round = 0; round < 20; ++round) {
            while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Waits until the X server has handled all requests sent so far, so that a screenshot
        // finds the finished drawing.
        XSync(display, False);
    }
    // Hands a made-up key event straight to the widget, so the test depends on neither keyboard
    // focus nor a window manager.
    void press(LockScreenGuideView& view, guint keyval) {
        GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
        // The event owns a reference to its window and gdk_event_free drops it, so one is taken
        // here; without it the panel's window would lose a reference it still needs.
        event->key.window = GDK_WINDOW(g_object_ref(view.get_window()->gobj()));
        event->key.keyval = keyval;
        event->key.send_event = TRUE;
        gtk_widget_event(GTK_WIDGET(view.gobj()), event);
        gdk_event_free(event);
    }
    std::vector<std::uint8_t> shoot(LockScreenGuideView& view, const std::string& name) {
        return screenshot(GDK_WINDOW_XID(view.get_window()->gobj()), view.get_allocated_width(),
                          view.get_allocated_height(), name);
    }

    // Views keep references to both of these; as fixture members they outlive the views made
    // inside a test.
    testing::FakeLockScreenSelection selection;
    Observed<Service::Status> status{Service::NeedsPick{}};
};

TEST_F(GuideViewTest, FollowsTheStatusAndIsShotInBothLanguages) {
    for (const auto language : {Language::chinese, Language::english}) {
        Localization::setLanguage(language);
        const std::string suffix = language == Language::chinese ? "zh" : "en";
        // Ties the automatic choice to the language, so two passes cover both languages and both
        // forms of the guide.
        selection.automatic = language == Language::chinese;
        // The pass before ended with Active, so the status is set back to a pick without a reason.
        status.set(Service::NeedsPick{});
        LockScreenGuideView view(status, selection);
        showAndDraw(view);
        EXPECT_EQ(view.get_allocated_width(), LockScreenGuideModel::width);
        const int plainHeight = view.get_allocated_height();
        // Headline, two steps and the closing note make four; the form without automatic choice
        // has a third step.
        EXPECT_EQ(view.shownLines().size(), selection.automatic ? 4U : 5U);

        // The reason is translated before it goes into the status, in the language of this pass.
        status.set(Service::NeedsPick{tr("系统壁纸服务没有接受")});
        showAndDraw(view);
        EXPECT_EQ(view.shownLines().size(), selection.automatic ? 5U : 6U);
        EXPECT_GT(view.get_allocated_height(), plainHeight) << "the reason line takes room";
        const auto pixels = shoot(view, "lock-screen-guide-" + suffix + ".png");
        // Dark text on the light theme: some pixels are far from the background.
        const bool hasText = std::any_of(pixels.begin(), pixels.end(), [](std::uint8_t value) { return value < 80; });
        EXPECT_TRUE(hasText);

        status.set(Service::Active{});
        showAndDraw(view);
        // The reason line is gone again, which brings back the count from the start of the pass.
        EXPECT_EQ(view.shownLines().size(), selection.automatic ? 4U : 5U);
    }
}

TEST_F(GuideViewTest, EscapeClosesLikeTheButtonAndReturnOpensTheSettings) {
    int changes = 0;
    selection.onChange = [&] { ++changes; };
    selection.guide = true;
    LockScreenGuideView view(status, selection);
    showAndDraw(view);

    press(view, GDK_KEY_Return);
    EXPECT_EQ(selection.settingsOpened, 1);
    EXPECT_TRUE(selection.guide);
    press(view, GDK_KEY_Escape);
    EXPECT_FALSE(selection.guide);
    // One change came from opening the settings and one from closing the guide.
    EXPECT_EQ(changes, 2);

    selection.guide = true;
    view.closeButton().clicked();
    EXPECT_FALSE(selection.guide);
    view.openSettingsButton().clicked();
    EXPECT_EQ(selection.settingsOpened, 2);
    // The guide was closed just before, so opening the settings also brings it back.
    EXPECT_TRUE(selection.guide);
}

// Where xsecurelock locks the screen no program can choose the extension: the guide shows
// the exact line to set, the installed path in it, and its main button copies the line.
TEST_F(GuideViewTest, ShowsTheLineXSecureLockNeedsAndCopiesIt) {
    selection.locker = "xsecurelock";
    selection.setting = "export XSECURELOCK_SAVER=/opt/vorlith/Vorlith.app/Contents/MacOS/VorlithWallpaperExtension";
    for (auto language : {Language::english, Language::chinese}) {
        Localization::setLanguage(language);
        LockScreenGuideView view(status, selection);
        showAndDraw(view);
        const auto lines = view.shownLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().text,
                  language == Language::english ? "Have xsecurelock show Vorlith" : "让 xsecurelock 显示 Vorlith");
        // Looks for the command line by its style, so its place among the steps does not matter.
        const auto command = std::find_if(lines.begin(), lines.end(), [](const auto& line) {
            return line.style == LockScreenGuideModel::Line::Style::command;
        });
        ASSERT_NE(command, lines.end());
        EXPECT_EQ(command->text, selection.setting);
        EXPECT_EQ(view.openSettingsButton().get_label(),
                  language == Language::english ? "Copy the Line" : "拷贝这一行");
        shoot(view, std::string("VorlithLockScreenGuideXSecureLock.") + (language == Language::english ? "en" : "zh") +
                        ".png");

        // Overwrites the clipboard first; otherwise the line copied in the first language's pass
        // would satisfy the check in the second.
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "something else", -1);
        view.openSettingsButton().clicked();
        // Returns a newly allocated string, or null when the clipboard has no text; the caller
        // frees it with g_free.
        gchar* copied = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        ASSERT_NE(copied, nullptr);
        EXPECT_EQ(std::string(copied), selection.setting);
        g_free(copied);
        EXPECT_EQ(selection.settingsOpened, 0) << "xsecurelock has no settings to open";
    }
}

}  // namespace
}  // namespace vorlith
