/*
 * Drives a delegate over the harness's application, with windows that only record what was asked
 * of them, and compares that record or the model's state with what each event should cause. Tests
 * that are not about the empty library add an item before makeDelegate(), because making the
 * application loads the stores and an empty library would put an extra "library" in the record.
 * Outside values are changed after the launch, so that only the event under test can pick them up.
 */
#include "app/shell/AppDelegate.h"

#include "app/shell/ApplicationTestHarness.h"
#include "testing/CaptureLogSink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlith {
namespace {

class RecordingAppWindows final : public AppWindows {
public:
    void showLibrary() override { shown.push_back("library"); }
    void showSettings() override { shown.push_back("settings"); }
    void showUpdate() override { shown.push_back("update"); }
    void showLockScreenGuide(bool shows) override { shown.push_back(shows ? "guide" : "no guide"); }
    std::vector<std::string> shown;
};

class AppDelegateTest : public testing::ApplicationHarness {
protected:
    AppDelegate& makeDelegate() {
        // The lambda reads the member at each call, so a test can change the count after the
        // delegate is made.
        delegate = std::make_unique<AppDelegate>(make(), windows, [this] { return leftovers; });
        return *delegate;
    }

    RecordingAppWindows windows;
    std::int64_t leftovers = 0;
    // Declared after the windows and so destroyed before them and before the harness's
    // application, whose model the delegate's destructor still uses.
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(AppDelegateTest, LaunchingWithAnEmptyLibraryStartsTheModelAndShowsTheLibrary) {
    makeDelegate().applicationDidFinishLaunching();
    EXPECT_EQ(services.systemMonitor->starts, 1);
    EXPECT_EQ(windows.shown, (std::vector<std::string>{"library"}));
}

TEST_F(AppDelegateTest, LaunchingWithItemsShowsNoWindow) {
    addItemToLibrary();
    makeDelegate().applicationDidFinishLaunching();
    EXPECT_EQ(services.systemMonitor->starts, 1);
    EXPECT_TRUE(windows.shown.empty());
}

TEST_F(AppDelegateTest, EveryReopenShowsTheLibraryAndSaysSo) {
    addItemToLibrary();
    AppDelegate& delegate = makeDelegate();
    delegate.applicationDidFinishLaunching();
    testing::CaptureLogSink log;
    EXPECT_FALSE(delegate.applicationShouldHandleReopen());
    EXPECT_FALSE(delegate.applicationShouldHandleReopen());
    // Exactly two entries: one for each reopen and none from the launch, as the library has an
    // item.
    EXPECT_EQ(windows.shown, (std::vector<std::string>{"library", "library"}));
    EXPECT_TRUE(log.contains("started again"));
}

TEST_F(AppDelegateTest, TheModelsRequestsForTheUpdateWindowAndTheGuideReachTheWindows) {
    addItemToLibrary();
    AppDelegate& delegate = makeDelegate();
    delegate.applicationDidFinishLaunching();
    AppModel& model = application->model();
    model.onShowUpdateWindow();
    model.onLockScreenGuideChange(true);
    model.onLockScreenGuideChange(false);
    EXPECT_EQ(windows.shown, (std::vector<std::string>{"update", "guide", "no guide"}));
    // The local reference hides the member, hence `this->`; it dangles after the reset, while the
    // model lives on in the application.
    this->delegate.reset();
    EXPECT_FALSE(model.onShowUpdateWindow) << "no request reaches a delegate that is gone";
}

TEST_F(AppDelegateTest, BecomingActiveFollowsTheLoginItemTheLanguageAndLeftoverStills) {
    addItemToLibrary();
    AppDelegate& delegate = makeDelegate();
    delegate.applicationDidFinishLaunching();
    AppModel& model = application->model();
    leftovers = 3;
    launchAtLogin.enabled = true;
    AppLanguage(AppLanguage::english).save(defaults);
    delegate.applicationDidBecomeActive();
    EXPECT_EQ(model.leftoverStills.get(), 3);
    EXPECT_TRUE(model.settings->launchAtLogin);
    EXPECT_EQ(model.language.get(), AppLanguage::english);
}

// A window may take the focus while the process ends: the quit's last save stands.
TEST_F(AppDelegateTest, BecomingActiveAfterTheQuitHasTornDownChangesNothing) {
    addItemToLibrary();
    AppDelegate& delegate = makeDelegate();
    delegate.applicationDidFinishLaunching();
    application->requestQuit();
    // Stops the test if the quit is still waiting, since the expectations below only mean
    // something after the tear-down.
    ASSERT_TRUE(application->hasTornDown());
    launchAtLogin.enabled = true;
    leftovers = 3;
    delegate.applicationDidBecomeActive();
    // Had the event been followed, these would read true and 3.
    EXPECT_FALSE(application->model().settings->launchAtLogin);
    EXPECT_EQ(application->model().leftoverStills.get(), 0);
}

}  // namespace
}  // namespace vorlith
