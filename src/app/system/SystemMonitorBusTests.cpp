/*
 * Runs the Linux system monitor against fake logind, UPower and screen-saver services on a private
 * D-Bus, and follows a lock, an unlock and a power change through to the pause reasons of two
 * displays. Signals arrive through the GLib main context while reports are posted to a ManualLoop,
 * so the test has to drive both before it looks at a result. The test is skipped when no
 * dbus-daemon is there.
 */
#include "app/system/LinuxSystemMonitor.h"

#include "core/pause/PausePolicy.h"
#include "testing/FakeBusServices.h"
#include "testing/FakeSystemServices.h"
#include "testing/MainContextRun.h"
#include "testing/ManualLoop.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using testing::FakeBusService;
using testing::PrivateTestBus;

// logind, UPower and the screen saver as the desktop runs them, on a private bus.
struct DesktopBus {
    // Declared first, as both fakes are built on the bus and must be gone before it.
    PrivateTestBus bus;
    testing::FakeSystemServices system{bus};
    FakeBusService saver{bus, "org.gnome.ScreenSaver"};

    DesktopBus() {
        saver.addObject("/org/gnome/ScreenSaver",
                        "<interface name='org.gnome.ScreenSaver'>"
                        "<signal name='ActiveChanged'><arg type='b'/></signal></interface>");
    }
};

TEST(SystemMonitorBusTest, ALockPausesEveryDisplayAndTheUnlockResumesThem) {
    if (!PrivateTestBus::isAvailable()) GTEST_SKIP() << "dbus-daemon is not installed";
    DesktopBus desktop;
    vorlith::testing::ManualLoop loop;
    // Both addresses point to the same private bus, so the fakes stand in for system and session
    // services alike.
    auto monitor = makeLinuxSystemMonitor(loop, {.system = desktop.bus.address(), .session = desktop.bus.address()});
    int changes = 0, unlocks = 0;
    monitor->onChange = [&] { ++changes; };
    monitor->onUnlock = [&] { ++unlocks; };
    monitor->start();
    const AppSettings settings;
    const std::vector<std::string> displays{"LEFT", "RIGHT"};
    auto pausedDisplays = [&] {
        int paused = 0;
        for (const auto& id : displays)
            if (!PausePolicy::reasons(id, settings, monitor->conditions()).empty()) ++paused;
        return paused;
    };
    // Runs the posted reports on each pass of the main context, or the counts would never move.
    auto settle = [&](const std::function<bool()>& done) {
        return vorlith::testing::runMainContextUntil([&] {
            loop.runUntilIdle();
            return done();
        });
    };
    EXPECT_EQ(pausedDisplays(), 0);

    desktop.system.setLocked(true);
    ASSERT_TRUE(settle([&] { return changes == 1; }));
    EXPECT_EQ(pausedDisplays(), 2);
    EXPECT_EQ(PausePolicy::reasons("LEFT", settings, monitor->conditions()),
              std::vector<PauseReason>{PauseReason::sessionInactive});

    // The screen saver runs on top of the lock and stops before the unlock: no report.
    desktop.saver.emitSignal("/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged",
                             g_variant_new("(b)", TRUE));
    desktop.saver.emitSignal("/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged",
                             g_variant_new("(b)", FALSE));
    desktop.system.setLocked(false);
    // The count is exact: the unlock must be the second report, right after the lock's.
    ASSERT_TRUE(settle([&] { return changes == 2; }));
    EXPECT_EQ(pausedDisplays(), 0);
    EXPECT_EQ(unlocks, 1);

    // Unplugged: battery pauses both too.
    desktop.system.setOnBattery(true);
    ASSERT_TRUE(settle([&] { return changes == 3; }));
    EXPECT_EQ(PausePolicy::reasons("RIGHT", settings, monitor->conditions()),
              std::vector<PauseReason>{PauseReason::battery});
}

}  // namespace
}  // namespace vorlith
