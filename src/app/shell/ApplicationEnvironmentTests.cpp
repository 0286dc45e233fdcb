#include "app/shell/ApplicationEnvironment.h"

#include "platform/base/BuildInfo.h"
#include "testing/CaptureLogSink.h"
#include "testing/LavapipeDriver.h"
#include "testing/ManualLoop.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlith {
namespace {

class ApplicationEnvironmentTest : public ::testing::Test {
protected:
    testing::TemporaryFolder folder;
    testing::ScopedEnvironment config{"XDG_CONFIG_HOME", (folder / "config").c_str()};
    testing::ScopedEnvironment noDisplay{"DISPLAY", nullptr};
    AppPaths paths{folder / "Vorlith"};
    testing::ManualLoop loop;
};

TEST_F(ApplicationEnvironmentTest, HeadlessTheModelSeesNoDisplaysAndFollowsNoScreenChanges) {
    ApplicationEnvironment owner(paths, loop, Windowing::headless);
    AppModel::Environment environment = owner.modelEnvironment();
    ASSERT_TRUE(environment.readDisplays);
    EXPECT_TRUE(environment.readDisplays().empty());
    EXPECT_FALSE(environment.observeScreenChanges);
    ASSERT_TRUE(environment.readModifierFlags);
    EXPECT_EQ(environment.readModifierFlags(), 0U);
}

TEST_F(ApplicationEnvironmentTest, HeadlessAlertsAreLoggedAndAnsweredAsDismissed) {
    ApplicationEnvironment owner(paths, loop, Windowing::headless);
    AppModel::Environment environment = owner.modelEnvironment();
    ASSERT_NE(environment.alertPresenter, nullptr);
    testing::CaptureLogSink log;
    EXPECT_TRUE(environment.alertPresenter->present(Alert{"Notice", "", {}}));
    EXPECT_FALSE(environment.alertPresenter->present(Alert{"Choice", "Which one?", {"Yes", "No"}}));
    EXPECT_TRUE(log.contains("Alert: Notice")) << ::testing::PrintToString(log.messages());
    EXPECT_TRUE(log.contains("Alert: Choice: Which one?"));
}

TEST_F(ApplicationEnvironmentTest, HandsTheModelTheBuildTheDataFolderDefaultsAndWhatThisBuildCannotDo) {
    // Lavapipe is installed with the tests' dependencies, and offered alone from here on.
    const auto lavapipe = testing::lavapipeManifests();
    ASSERT_FALSE(lavapipe.empty()) << "lavapipe is not installed (scripts/install-deps installs it)";
    testing::OnlyLavapipe onlyLavapipe(lavapipe);
    testing::CaptureLogSink log;
    ApplicationEnvironment owner(paths, loop, Windowing::headless);
    AppModel::Environment environment = owner.modelEnvironment();
    EXPECT_EQ(environment.appVersion, std::string(buildinfo::shortVersion));
    EXPECT_EQ(environment.build, buildinfo::buildNumber);
    EXPECT_TRUE(environment.captureSystemAudio);
    // Live scenes follow the machine's device, probed in the background: the model starts
    // without them and hears the answer through the loop, and the log says what they draw on.
    EXPECT_FALSE(environment.capabilities.sceneGPU);
    ASSERT_TRUE(environment.sceneDeviceProbe);
    std::optional<std::pair<bool, bool>> answer;
    environment.sceneDeviceProbe(
        [&answer](bool sceneGPU, bool graphicsDevice) { answer.emplace(sceneGPU, graphicsDevice); });
    ASSERT_TRUE(loop.runUntil([&answer] { return answer.has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(*answer, std::make_pair(true, true)) << "scenes drawn, and a graphics device";
    EXPECT_THAT(log.messages(), ::testing::Contains(::testing::StartsWith("Live scenes draw on " +
                                                                          std::string(testing::lavapipeDeviceName))));
    EXPECT_FALSE(environment.capabilities.lockScreenSelection);
    EXPECT_TRUE(environment.capabilities.systemAudioCapture);
    EXPECT_NE(environment.alertPresenter, nullptr);
    EXPECT_NE(environment.workers, nullptr);
    EXPECT_NE(environment.relauncher, nullptr);
    ASSERT_NE(environment.appNapPrevention, nullptr);
    ASSERT_TRUE(environment.calendar);
    EXPECT_NE(environment.calendar(), nullptr);
    // Clock and zone changes are followed on every Linux system; wakes only with logind.
    EXPECT_NE(environment.rotationEvents.clockChange, nullptr);
    EXPECT_NE(environment.rotationEvents.timeZoneChange, nullptr);

    std::filesystem::create_directories(paths.root);
    environment.defaults.set("ForgotDisplaysSavedEmpty", true);
    EXPECT_TRUE(std::filesystem::exists(paths.root / "defaults.json"));

    // The login item is the autostart entry of the user's configuration folder.
    ASSERT_NE(environment.launchAtLogin, nullptr);
    EXPECT_FALSE(environment.launchAtLogin->isEnabled());
    environment.launchAtLogin->setEnabled(true);
    EXPECT_TRUE(std::filesystem::exists(folder / "config" / "autostart" /
                                        (std::string(buildinfo::bundleIdentifier) + ".desktop")));
}

// Without a system bus (containers, minimal sessions) wakes cannot be followed; that is how
// the machine is, so it is said at info level, naming what is missing.
TEST_F(ApplicationEnvironmentTest, AMachineWithoutASystemBusIsToldAsInformation) {
    testing::ScopedEnvironment noBus{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vorlith-system-bus"};
    testing::CaptureLogSink log;
    ApplicationEnvironment owner(paths, loop, Windowing::headless);
    EXPECT_TRUE(log.messages(platform::LogLevel::error).empty()) << ::testing::PrintToString(log.messages());
    EXPECT_THAT(log.messages(platform::LogLevel::info),
                ::testing::Contains(
                    ::testing::HasSubstr("Not following wakes: no system bus runs on this machine (nothing answers at "
                                         "unix:path=/nonexistent/vorlith-system-bus)")));
}

}  // namespace
}  // namespace vorlith
