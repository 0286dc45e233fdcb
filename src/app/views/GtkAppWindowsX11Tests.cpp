#include "app/views/GtkAppWindows.h"

#include "app/model/AppModelTestSupport.h"
#include "app/views/LockScreenGuideView.h"
#include "app/views/UpdateWindow.h"
#include "platform/i18n/Localization.h"
#include "platform/windowing/GtkOnXvfbTestSupport.h"

#include <gtest/gtest.h>

#include <gdk/gdkx.h>

// Xlib's macro would rewrite the selection's `Status`.
#undef Status

namespace vorlith {
namespace {

using testing::AppModelHarness;

class GtkAppWindowsX11 : public platform::testing::GtkOnXvfbTest {
protected:
    void TearDown() override {
        Localization::setLanguage(std::nullopt);
        GtkOnXvfbTest::TearDown();
    }
    void settle() {
        for (int round = 0; round < 50 && g_main_context_iteration(nullptr, FALSE); ++round) {
        }
    }
};

// The model's requests reach real windows: the update window shows the release on offer and
// follows the checker; the guide panel comes and goes as the model asks.
TEST_F(GtkAppWindowsX11, TheUpdateWindowAndTheLockScreenGuideOpenFromTheModel) {
    Localization::setLanguage(Language::english);
    AppModelHarness harness;
    auto& model = harness.make();
    GtkAppWindows windows(model);

    windows.showUpdate();
    settle();
    ASSERT_NE(windows.update(), nullptr);
    EXPECT_TRUE(windows.update()->content().upToDate);
    EXPECT_TRUE(windows.update()->get_visible());

    harness.services.updateChecker->offer(UpdateRelease{.version = "9.1", .build = "91", .notes = "Faster **scenes**"});
    settle();
    EXPECT_FALSE(windows.update()->content().upToDate) << "the open window follows the checker";
    EXPECT_NE(windows.update()->content().title.find("9.1"), std::string::npos) << windows.update()->content().title;
    auto* shown = windows.update();
    windows.showUpdate();
    EXPECT_EQ(windows.update(), shown) << "one update window, brought forward again";

    EXPECT_EQ(windows.lockScreenGuide(), nullptr);
    windows.showLockScreenGuide(true);
    settle();
    ASSERT_NE(windows.lockScreenGuide(), nullptr);
    EXPECT_TRUE(windows.lockScreenGuide()->get_visible());
    EXPECT_FALSE(windows.lockScreenGuide()->shownLines().empty());
    windows.showLockScreenGuide(false);
    settle();
    ASSERT_NE(windows.lockScreenGuide(), nullptr) << "hidden, kept for the next showing";
    EXPECT_FALSE(windows.lockScreenGuide()->get_visible());
}

// What a window manager does when the title bar's close button is clicked.
void askToClose(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

// The title bar's close button ends the guide as the panel's own button does: the selection
// no longer asks for it (so the next request shows it again), and the same panel comes back.
TEST_F(GtkAppWindowsX11, ClosingTheGuideFromItsTitleBarClearsTheRequestAndKeepsThePanel) {
    Localization::setLanguage(Language::english);
    AppModelHarness harness;
    auto& model = harness.make();
    GtkAppWindows windows(model);
    model.onLockScreenGuideChange = [&windows](bool shows) { windows.showLockScreenGuide(shows); };
    auto& selection = *harness.services.lockScreenSelection;

    selection.setShowsGuide(true);
    selection.onChange();
    settle();
    auto* guide = windows.lockScreenGuide();
    ASSERT_NE(guide, nullptr);
    ASSERT_TRUE(platform::testing::pumpUntil([&] { return guide->get_mapped(); }, display));
    guide->move(40, 60);
    settle();

    askToClose(display, gdk_x11_window_get_xid(guide->get_window()->gobj()));
    ASSERT_TRUE(platform::testing::pumpUntil([&] { return !guide->get_visible(); }, display))
        << "the close request hides the panel";
    EXPECT_FALSE(selection.showsGuide()) << "the selection no longer asks for the guide";
    EXPECT_FALSE(model.showsLockScreenGuide.get());
    EXPECT_EQ(windows.lockScreenGuide(), guide) << "the panel is kept, not destroyed";

    selection.setShowsGuide(true);
    selection.onChange();
    settle();
    EXPECT_EQ(windows.lockScreenGuide(), guide) << "the next showing reuses the panel";
    EXPECT_TRUE(guide->get_visible());
}

}  // namespace
}  // namespace vorlith
