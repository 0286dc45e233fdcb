/*
 * Runs ApplicationEnvironment against a virtual X server, with windows available, to check what
 * the headless tests cannot: real screens are read, logged and observed, and an alert opens a
 * panel whose button gives the answer.
 */
#include "app/shell/ApplicationEnvironment.h"

#include "app/views/GtkAlertPresenter.h"
#include "app/views/ViewsTestSupport.h"
#include "platform/windowing/GtkOnXvfbTestSupport.h"
#include "testing/CaptureLogSink.h"
#include "testing/ManualLoop.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

class ApplicationEnvironmentX11 : public platform::testing::GtkOnXvfbTest {};

TEST_F(ApplicationEnvironmentX11, OnAServerTheModelReadsTheScreensAndFollowsTheirChanges) {
    testing::TemporaryFolder folder;
    testing::ManualLoop loop;
    ApplicationEnvironment owner(AppPaths{folder / "Vorlith"}, loop, Windowing::available);
    AppModel::Environment environment = owner.modelEnvironment();
    // Capturing can start this late because the displays are logged when readDisplays() is called,
    // not when the environment is made.
    testing::CaptureLogSink log;
    auto displays = environment.readDisplays();
    ASSERT_FALSE(displays.empty());
    EXPECT_TRUE(displays.front().isPrimary);
    // So that a person can tell which id is which monitor.
    EXPECT_TRUE(log.contains("Displays found: \"" + displays.front().name + "\""))
        << ::testing::PrintToString(log.messages());
    EXPECT_TRUE(log.contains(displays.front().id));
    ASSERT_TRUE(environment.observeScreenChanges);
    auto observation = environment.observeScreenChanges([] {});
    EXPECT_NE(observation, nullptr);
    // Nobody holds a key on the virtual server, so no modifier is set.
    EXPECT_EQ(environment.readModifierFlags(), 0U);
}

TEST_F(ApplicationEnvironmentX11, WithWindowsAlertsAreShownAsPanelsAndLogged) {
    testing::TemporaryFolder folder;
    testing::ManualLoop loop;
    ApplicationEnvironment owner(AppPaths{folder / "Vorlith"}, loop, Windowing::available);
    AppModel::Environment environment = owner.modelEnvironment();
    ASSERT_NE(environment.alertPresenter, nullptr);
    testing::CaptureLogSink log;
    std::vector<std::string> shown;
    // Set up before present(), which returns only with the answer: the click has to happen while
    // that call is still waiting. Response 0 belongs to the first choice, "Yes", hence the true
    // result expected below. The texts are read before the click, while the panel still exists.
    testing::WhenShown user(GtkAlertPresenter::kPanelName, [&shown](GtkWindow* window) {
        shown = testing::textsOf(GTK_WIDGET(window));
        gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(window), 0)));
    });
    EXPECT_TRUE(environment.alertPresenter->present(Alert{"Title", "Message", {"Yes", "No"}}));
    EXPECT_EQ(shown, (std::vector<std::string>{"Title", "Message", "Yes", "No"}));
    EXPECT_TRUE(log.contains("Alert: Title: Message")) << ::testing::PrintToString(log.messages());
}

}  // namespace
}  // namespace vorlith
