#include "platform/system/LogindSession.h"
#include "platform/system/NetworkPath.h"
#include "platform/system/PowerSource.h"
#include "testing/FakeBusServices.h"
#include "testing/MainContextRun.h"
#include "testing/ManualLoop.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace vorlith::platform {
namespace {

using testing::FakeBusService;
using testing::PrivateTestBus;
using testing::runMainContextUntil;

#define VORLITH_REQUIRE_DBUS() \
    if (!PrivateTestBus::isAvailable()) GTEST_SKIP() << "dbus-daemon is not installed"

// Runs what is ready on the default main context now, without waiting.
void drainMainContext() {
    for (int round = 0; round < 100 && g_main_context_iteration(nullptr, false); ++round) {
    }
}

std::string propertiesXml(const char* interface, const char* properties, const char* extra = "") {
    return std::string("<interface name='") + interface + "'>" + properties + extra + "</interface>";
}

void addUPowerObject(FakeBusService& upower, bool onBattery) {
    upower.addObject("/org/freedesktop/UPower",
                     propertiesXml("org.freedesktop.UPower", "<property name='OnBattery' type='b' access='read'/>"),
                     {{"OnBattery", g_variant_new_boolean(onBattery)}});
}

TEST(BusPowerSourceTest, FollowsUPowerAndThePowerSaverProfile) {
    VORLITH_REQUIRE_DBUS();
    PrivateTestBus bus;
    FakeBusService upower(bus, "org.freedesktop.UPower");
    addUPowerObject(upower, true);
    FakeBusService profiles(bus, "net.hadess.PowerProfiles");
    profiles.addObject(
        "/net/hadess/PowerProfiles",
        propertiesXml("net.hadess.PowerProfiles", "<property name='ActiveProfile' type='s' access='readwrite'/>"),
        {{"ActiveProfile", g_variant_new_string("balanced")}});

    testing::ManualLoop loop;
    testing::TemporaryFolder noSupplies;
    auto source = makeLinuxPowerSource(loop, {.busAddress = bus.address(), .powerSupplies = noSupplies.path()});
    int announced = 0;
    source->watch([&] { ++announced; });
    EXPECT_TRUE(source->onBattery());
    EXPECT_FALSE(source->lowPowerMode());

    upower.setProperty("/org/freedesktop/UPower", "OnBattery", g_variant_new_boolean(FALSE));
    ASSERT_TRUE(runMainContextUntil([&] { return announced >= 1; }));
    EXPECT_FALSE(source->onBattery());
    profiles.setProperty("/net/hadess/PowerProfiles", "ActiveProfile", g_variant_new_string("power-saver"));
    ASSERT_TRUE(runMainContextUntil([&] { return source->lowPowerMode(); }));

    // Gone from the bus: the kernel's supplies (none here) answer.
    upower.setProperty("/org/freedesktop/UPower", "OnBattery", g_variant_new_boolean(TRUE));
    ASSERT_TRUE(runMainContextUntil([&] { return source->onBattery(); }));
    upower.releaseName();
    ASSERT_TRUE(runMainContextUntil([&] { return !source->onBattery(); }));
}

TEST(BusPowerSourceTest, AnotherClientCannotSpeakForUPower) {
    VORLITH_REQUIRE_DBUS();
    PrivateTestBus bus;
    FakeBusService upower(bus, "org.freedesktop.UPower");
    addUPowerObject(upower, false);
    FakeBusService impostor(bus, "org.example.Impostor");
    testing::ManualLoop loop;
    auto source = makeLinuxPowerSource(loop, {.busAddress = bus.address()});
    int announced = 0;
    source->watch([&] { ++announced; });
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "OnBattery", g_variant_new_boolean(TRUE));
    impostor.emitSignal("/org/freedesktop/UPower", "org.freedesktop.DBus.Properties", "PropertiesChanged",
                        g_variant_new("(sa{sv}as)", "org.freedesktop.UPower", &changed, nullptr));
    // The real service's own change, sent after, shows the impostor's has been dropped.
    upower.setProperty("/org/freedesktop/UPower", "OnBattery", g_variant_new_boolean(FALSE));
    ASSERT_TRUE(runMainContextUntil([&] { return announced >= 1; }));
    drainMainContext();
    EXPECT_EQ(announced, 1);
    EXPECT_FALSE(source->onBattery());
}

// logind with one session for this process.
struct FakeLogind {
    static constexpr const char* sessionPath = "/org/freedesktop/login1/session/_32";
    FakeBusService service;

    FakeLogind(PrivateTestBus& bus, bool locked, bool active) : service(bus, "org.freedesktop.login1") {
        service.addObject(
            "/org/freedesktop/login1",
            "<interface name='org.freedesktop.login1.Manager'>"
            "<method name='GetSessionByPID'><arg type='u' direction='in'/><arg type='o' direction='out'/></method>"
            "<method name='GetUser'><arg type='u' direction='in'/><arg type='o' direction='out'/></method>"
            "<signal name='PrepareForSleep'><arg type='b'/></signal></interface>",
            {}, {{"GetSessionByPID", [](GVariant*) { return g_variant_new("(o)", sessionPath); }}});
        service.addObject(sessionPath,
                          propertiesXml("org.freedesktop.login1.Session",
                                        "<property name='Active' type='b' access='read'/>"
                                        "<property name='LockedHint' type='b' access='read'/>"
                                        "<property name='IdleHint' type='b' access='read'/>"
                                        "<property name='IdleSinceHintMonotonic' type='t' access='read'/>"),
                          {{"Active", g_variant_new_boolean(active)},
                           {"LockedHint", g_variant_new_boolean(locked)},
                           {"IdleHint", g_variant_new_boolean(FALSE)},
                           {"IdleSinceHintMonotonic", g_variant_new_uint64(0)}});
    }
    void set(const char* property, GVariant* value) { service.setProperty(sessionPath, property, value); }
    void sleep(bool goingToSleep) {
        service.emitSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                           g_variant_new("(b)", goingToSleep));
    }
};

TEST(LogindSessionTest, ReportsLocksSeatChangesAndSleepAsSessionEvents) {
    VORLITH_REQUIRE_DBUS();
    PrivateTestBus bus;
    FakeLogind logind(bus, true, true);
    LogindSession session(bus.address());
    EXPECT_EQ(session.sessionPath(), FakeLogind::sessionPath);
    auto state = session.current();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->screenLocked, true);
    EXPECT_EQ(state->onConsole, true);

    std::vector<SessionEvent> events;
    session.watch([&](SessionEvent event) { events.push_back(event); });
    logind.set("LockedHint", g_variant_new_boolean(FALSE));
    logind.set("Active", g_variant_new_boolean(FALSE));
    logind.set("Active", g_variant_new_boolean(TRUE));
    logind.sleep(true);
    logind.sleep(false);
    logind.set("LockedHint", g_variant_new_boolean(TRUE));
    ASSERT_TRUE(runMainContextUntil([&] { return events.size() >= 6; }));
    drainMainContext();
    EXPECT_EQ(events, (std::vector<SessionEvent>{SessionEvent::screenUnlocked, SessionEvent::sessionResigned,
                                                 SessionEvent::sessionBecameActive, SessionEvent::systemWillSleep,
                                                 SessionEvent::systemDidWake, SessionEvent::screenLocked}));
}

TEST(LogindSessionTest, TheIdleHintGivesTheSecondsSinceTheSessionWentIdle) {
    VORLITH_REQUIRE_DBUS();
    PrivateTestBus bus;
    FakeLogind logind(bus, false, true);
    LogindSession session(bus.address());
    EXPECT_EQ(session.secondsIdle(), 0.0);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t since = static_cast<std::uint64_t>(now.tv_sec - 120) * 1000000u;
    session.watch([](SessionEvent) {});
    logind.set("IdleSinceHintMonotonic", g_variant_new_uint64(since));
    logind.set("IdleHint", g_variant_new_boolean(TRUE));
    ASSERT_TRUE(runMainContextUntil([&] { return session.secondsIdle().value_or(0) > 0; }));
    EXPECT_NEAR(*session.secondsIdle(), 120, 5);
}

TEST(LogindSessionTest, WithoutLogindThereIsNoStateAndNoEvent) {
    VORLITH_REQUIRE_DBUS();
    PrivateTestBus bus;
    LogindSession session(bus.address());
    EXPECT_EQ(session.current(), std::nullopt);
    EXPECT_EQ(session.secondsIdle(), std::nullopt);
    session.watch([](SessionEvent) { ADD_FAILURE(); });
    LogindSession noBus("unix:path=/nonexistent/bus");
    EXPECT_EQ(noBus.current(), std::nullopt);
}

TEST(ScreenSaverEventsTest, ActiveChangedStartsAndStopsTheScreenSaver) {
    VORLITH_REQUIRE_DBUS();
    PrivateTestBus bus;
    FakeBusService saver(bus, "org.freedesktop.ScreenSaver");
    saver.addObject("/org/freedesktop/ScreenSaver",
                    "<interface name='org.freedesktop.ScreenSaver'><signal name='ActiveChanged'><arg type='b'/>"
                    "</signal></interface>");
    ScreenSaverEvents events(bus.address());
    std::vector<SessionEvent> heard;
    events.watch([&](SessionEvent event) { heard.push_back(event); });
    saver.emitSignal("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged",
                     g_variant_new("(b)", TRUE));
    saver.emitSignal("/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", g_variant_new("(b)", FALSE));
    ASSERT_TRUE(runMainContextUntil([&] { return heard.size() >= 2; }));
    EXPECT_EQ(heard, (std::vector<SessionEvent>{SessionEvent::screensaverStarted, SessionEvent::screensaverStopped}));
}

TEST(NetworkManagerPathTest, TheFirstUpdateComesLaterAndEveryStateChangeIsAnUpdate) {
    VORLITH_REQUIRE_DBUS();
    PrivateTestBus bus;
    FakeBusService manager(bus, "org.freedesktop.NetworkManager");
    manager.addObject("/org/freedesktop/NetworkManager",
                      propertiesXml("org.freedesktop.NetworkManager", "<property name='State' type='u' access='read'/>",
                                    "<signal name='StateChanged'><arg type='u'/></signal>"),
                      {{"State", g_variant_new_uint32(70)}});
    auto monitor = makeLinuxNetworkPathMonitor(bus.address());
    std::vector<NetworkPathStatus> updates;
    monitor->start([&](NetworkPathStatus status) { updates.push_back(status); });
    EXPECT_TRUE(updates.empty());
    ASSERT_TRUE(runMainContextUntil([&] { return updates.size() >= 1; }));
    manager.emitSignal("/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager", "StateChanged",
                       g_variant_new("(u)", 20u));
    manager.emitSignal("/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager", "StateChanged",
                       g_variant_new("(u)", 20u));
    ASSERT_TRUE(runMainContextUntil([&] { return updates.size() >= 3; }));
    EXPECT_EQ(updates, (std::vector<NetworkPathStatus>{NetworkPathStatus::satisfied, NetworkPathStatus::unsatisfied,
                                                       NetworkPathStatus::unsatisfied}));
}

TEST(NetworkManagerPathTest, WithoutNetworkManagerTheRoutingTableAnswers) {
    VORLITH_REQUIRE_DBUS();
    PrivateTestBus bus;
    auto monitor = makeLinuxNetworkPathMonitor(bus.address());
    std::vector<NetworkPathStatus> updates;
    monitor->start([&](NetworkPathStatus status) { updates.push_back(status); });
    EXPECT_TRUE(updates.empty());
    ASSERT_TRUE(runMainContextUntil([&] { return !updates.empty(); }));
    EXPECT_NE(updates.front(), NetworkPathStatus::requiresConnection);
}

}  // namespace
}  // namespace vorlith::platform
