#include "app/views/GtkAppWindows.h"

#include "app/model/AppModelTestSupport.h"
#include "app/views/LockScreenGuideView.h"
#include "app/views/UpdateWindow.h"
#include "platform/i18n/Localization.h"
#include "platform/windowing/GtkOnXvfbTestSupport.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(windows.lockScreenGuide(), nullptr);
}

}  // namespace
}  // namespace vorlith
