/*
 * Checks the delivery rules on a signal that the test fires itself, then the signals fed by the
 * system: the clock timer, the time zone link and the login manager's bus messages. Those arrive
 * through GLib's default main context, so a test has to run it before its counters mean anything.
 * The login manager is played by the test on a private bus.
 */
#include "platform/system/SystemEventSignal.h"

#include "platform/system/SystemSignalError.h"
#include "platform/system/TimeZoneChangeSignal.h"
#include "platform/system/WakeSignal.h"
#include "platform/system/WallClockChangeSignal.h"
#include "testing/MainContextRun.h"
#include "testing/TemporaryFolder.h"

#include <gio/gio.h>
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace vorlith::platform {
namespace {

// Runs what is ready on the default main context now, without waiting.
void dispatchReady() {
    // The iteration returns false once nothing was ready. The cap of 100 rounds keeps a source
    // that is ready again and again from hanging the test.
    for (int round = 0; round < 100 && g_main_context_iteration(nullptr, false); ++round) {
    }
}

using vorlith::testing::runMainContextUntil;

TEST(SystemEventSignalTest, DeliversToEachSubscriberUntilItCancels) {
    FakeSystemEventSignal signal;
    std::vector<std::string> heard;
    auto first = signal.subscribe([&] { heard.push_back("first"); });
    // Declared ahead of its handler, which captures it by reference to reach its own subscription.
    std::optional<SystemEventSignal::Subscription> second;
    second = signal.subscribe([&] {
        heard.push_back("second");
        second.reset();  // cancels itself while it runs
    });
    auto third = signal.subscribe([&] { heard.push_back("third"); });
    signal.fire();
    signal.fire();
    // The first firing reaches all three, since the cancel in the middle does not disturb the
    // walk; the second finds only the entries of `first` and `third`.
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second", "third", "first", "third"}));

    heard.clear();
    // Moving hands over the reference and the number while the map entry stays as it is, so the
    // handler keeps its place and is still called.
    auto later = std::move(third);
    EXPECT_FALSE(third.isActive());
    EXPECT_TRUE(later.isActive());
    first.cancel();
    signal.fire();
    EXPECT_EQ(heard, std::vector<std::string>{"third"});
    // `second` went during the first firing and `first` was just cancelled, which leaves the entry
    // now held by `later`.
    EXPECT_EQ(signal.subscriberCount(), 1u);
}

TEST(SystemEventSignalTest, AHandlerCancelledEarlierInTheSameDeliveryIsNotCalled) {
    FakeSystemEventSignal signal;
    int laterCalls = 0;
    SystemEventSignal::Subscription later;
    auto earlier = signal.subscribe([&] { later.cancel(); });
    // Subscribed after `earlier`, so it has the higher number and its turn comes second. Its
    // number is already on the delivery's list when `earlier` cancels it; the lookup just before
    // the call is what skips it.
    later = signal.subscribe([&] { ++laterCalls; });
    signal.fire();
    EXPECT_EQ(laterCalls, 0);
}

TEST(SystemEventSignalTest, ASubscriptionMayOutliveItsSignal) {
    SystemEventSignal::Subscription subscription;
    {
        FakeSystemEventSignal signal;
        subscription = signal.subscribe([] {});
        EXPECT_TRUE(subscription.isActive());
    }
    // The signal held the only lasting reference to the handlers, so the weak one has expired; the
    // cancel below must cope with that.
    EXPECT_FALSE(subscription.isActive());
    subscription.cancel();
}

TEST(WallClockChangeSignalTest, ArmsACancelOnSetTimerThatStaysQuietWhileTheClockRuns) {
    int heard = 0;
    {
        // The test does not set the clock. It checks that the timer is armed and that neither
        // running the loop nor ending the signal calls the handler.
        WallClockChangeSignal signal;
        auto subscription = signal.subscribe([&] { ++heard; });
        EXPECT_TRUE(signal.isArmed());
        dispatchReady();
    }
    dispatchReady();  // the source went with the signal
    EXPECT_EQ(heard, 0);
}

TEST(TimeZoneChangeSignalTest, ReplacingTheLinkIsOneChange) {
    testing::TemporaryFolder folder;
    // A symbolic link can be made without its target, so the test needs no zone files on the
    // machine.
    std::filesystem::create_symlink("/usr/share/zoneinfo/Europe/Berlin", folder / "localtime");
    int heard = 0;
    TimeZoneChangeSignal signal(folder / "localtime");
    auto subscription = signal.subscribe([&] { ++heard; });

    // The name differs from the followed link's, so a change in the same folder must not count.
    folder.write("unrelated", "x");
    dispatchReady();
    EXPECT_EQ(heard, 0);

    // As timedatectl does it: a new link beside the old one, renamed over it.
    std::filesystem::create_symlink("/usr/share/zoneinfo/America/Santiago", folder / ".localtime.new");
    // Two names change here, but only the rename touches `localtime`; creating the temporary link
    // must not add a second call.
    std::filesystem::rename(folder / ".localtime.new", folder / "localtime");
    dispatchReady();
    EXPECT_EQ(heard, 1);

    std::filesystem::remove(folder / "localtime");
    std::filesystem::create_symlink("/usr/share/zoneinfo/UTC", folder / "localtime");
    dispatchReady();
    EXPECT_EQ(heard, 2);  // removed and created again, read in one go
}

TEST(TimeZoneChangeSignalTest, AFolderThatCannotBeWatchedIsATypedError) {
    testing::TemporaryFolder folder;
    const auto file = folder.write("not-a-folder", "x");
    // Once the parent is a regular file and once it does not exist. Both must throw from the
    // constructor, or the caller would hold a signal that stays silent.
    EXPECT_THROW(TimeZoneChangeSignal(file / "localtime"), SystemSignalError);
    EXPECT_THROW(TimeZoneChangeSignal(folder / "missing" / "localtime"), SystemSignalError);
}

TEST(WakeSignalTest, AnUnreachableBusIsATypedError) {
    EXPECT_THROW(WakeSignal("unix:path=/nonexistent/vorlith-bus"), SystemSignalError);
    // Nothing at the address: the machine has no such bus, and the message says so.
    try {
        WakeSignal signal("unix:path=/nonexistent/vorlith-bus");
        // Without this the test would pass when the constructor throws nothing, as the checks sit
        // in the handler below.
        ADD_FAILURE() << "no error";
    } catch (const SystemSignalError& error) {
        EXPECT_TRUE(error.isUnavailable());
        EXPECT_THAT(error.what(),
                    ::testing::HasSubstr(
                        "no system bus runs on this machine (nothing answers at unix:path=/nonexistent/vorlith-bus)"));
    }
}

TEST(LogindSignalTest, WakesAndShutdownsFireOnTheirValuesFromLogind) {
    gchar* daemon = g_find_program_in_path("dbus-daemon");
    const bool haveDaemon = daemon != nullptr;
    // The search returns an allocated string, so the answer is kept as a flag before the string is
    // freed.
    g_free(daemon);
    if (!haveDaemon) GTEST_SKIP() << "dbus-daemon is not installed";
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    const std::string address = g_test_dbus_get_bus_address(bus);

    GError* error = nullptr;
    // A connection of the test's own, apart from the one under test. The message bus flag makes
    // GLib introduce itself to the daemon, which a client must do before its other calls are
    // accepted.
    GDBusConnection* logind = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(logind, nullptr) << (error ? error->message : "");
    // Claims the login manager's name before any signal is built, so that the messages below come
    // from the owner of that name.
    GVariant* reply = g_dbus_connection_call_sync(
        logind, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.login1", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_NE(reply, nullptr) << (error ? error->message : "");
    g_variant_unref(reply);

    {
        WakeSignal signal(address);
        int wakes = 0;
        auto subscription = signal.subscribe([&] { ++wakes; });
        const auto emit = [&](bool goingToSleep) {
            g_dbus_connection_emit_signal(logind, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                          "PrepareForSleep", g_variant_new("(b)", goingToSleep), nullptr);
            // The flush waits until the message has been written out, not until the signal has
            // handled it; that is why the main context is run afterwards.
            g_dbus_connection_flush_sync(logind, nullptr, nullptr);
        };
        // The going-to-sleep half is not a wake; the ping that follows it shows it arrived.
        emit(true);
        emit(false);
        EXPECT_TRUE(runMainContextUntil([&] { return wakes >= 1; }));
        // The wait ends at the first wake. Another round lets a surplus one be counted, so that
        // the exact check can fail.
        dispatchReady();
        EXPECT_EQ(wakes, 1);
    }
    {
        // The same bus: a shutdown is announced with `true` and called off with `false`.
        ShutdownSignal signal(address);
        int shutdowns = 0;
        auto subscription = signal.subscribe([&] { ++shutdowns; });
        // The called-off half goes first, so the wait below ends on the later message. If `false`
        // counted too, the total would be 2.
        for (bool coming : {false, true}) {
            g_dbus_connection_emit_signal(logind, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                          "PrepareForShutdown", g_variant_new("(b)", coming), nullptr);
        }
        g_dbus_connection_flush_sync(logind, nullptr, nullptr);
        EXPECT_TRUE(runMainContextUntil([&] { return shutdowns >= 1; }));
        dispatchReady();
        EXPECT_EQ(shutdowns, 1);
    }

    g_object_unref(logind);
    g_test_dbus_down(bus);
    g_object_unref(bus);
}

}  // namespace
}  // namespace vorlith::platform
