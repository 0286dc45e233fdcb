/*
 * Checks the one-instance rule over a private session bus: within one process, between two
 * processes, and with a bus that cannot be reached. The applications are made without windows, so
 * no display is needed. Each running application is ended by one of its own callbacks calling
 * `quit`; a callback that never comes would leave `run` waiting.
 */
#include "app/shell/VorlithApp.h"

#include "testing/PrivateSessionBus.h"
#include "testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace vorlith {
namespace {

// A name of this test process's own, so that tests running side by side never meet.
std::string testApplicationID() { return "com.vorlith.VorlithTests.p" + std::to_string(::getpid()); }

// GApplication exports itself under its name with the dots turned into slashes: "com.vorlith.App"
// is found at "/com/vorlith/App".
std::string objectPathOf(std::string applicationID) {
    for (char& character : applicationID)
        if (character == '.') character = '/';
    return "/" + applicationID;
}

// Opens the application again as a second start does: its Activate call on the bus, from
// a connection of its own.
void activateFromAnotherConnection(const std::string& address, const std::string& applicationID) {
    GError* error = nullptr;
    // The message-bus flag makes GLib greet the daemon first, which a bus requires before it
    // routes any call.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(connection, nullptr) << (error ? error->message : "");
    // No reply is waited for: the application that must answer runs on this same thread, so a
    // blocking call would stall it.
    g_dbus_connection_call(connection, applicationID.c_str(), objectPathOf(applicationID).c_str(),
                           "org.freedesktop.Application", "Activate", g_variant_new("(a{sv})", nullptr), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    // The call is only queued so far; it must be written out before the connection is released.
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
}

TEST(VorlithApp, TheFirstStartLaunchesOnceAndEveryLaterStartReopensIt) {
    testing::PrivateSessionBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
    const std::string id = testApplicationID();
    VorlithApp app(id, false);
    ASSERT_EQ(app.registerInstance(), VorlithApp::Instance::primary);
    int launches = 0, reopens = 0;
    app.onLaunch = [&] {
        ++launches;
        activateFromAnotherConnection(bus.address(), id);
    };
    // The launch sends the first activation, reopen 1 sends the second and reopen 2 quits, which
    // gives one launch and two reopens.
    app.onReopen = [&] {
        if (++reopens == 2) {
            app.quit();
            return;
        }
        activateFromAnotherConnection(bus.address(), id);
    };
    EXPECT_EQ(app.run(), 0);
    EXPECT_EQ(launches, 1);
    EXPECT_EQ(reopens, 2);
}

TEST(VorlithApp, ALaterStartInAnotherProcessHandsOverAndEnds) {
    testing::PrivateSessionBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
    const std::string id = testApplicationID();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The running application, in a process of its own: it says when it has launched and
    // ends with status 0 once it was opened again.
    const pid_t running = ::fork();
    ASSERT_GE(running, 0);
    if (running == 0) {
        ::close(ready[0]);
        VorlithApp app(id, false);
        // Status 2 means the name was not won, 1 that no reopen came. `_exit` keeps the child from
        // running the exit handlers it inherited from the test process.
        if (app.registerInstance() != VorlithApp::Instance::primary) ::_exit(2);
        bool reopened = false;
        app.onLaunch = [&] { (void)!::write(ready[1], "L", 1); };
        app.onReopen = [&] {
            reopened = true;
            app.quit();
        };
        app.run();
        ::_exit(reopened ? 0 : 1);
    }
    ::close(ready[1]);
    char launched = 0;
    // Waits until the child has launched and so owns the name. If it dies first, its end of the
    // pipe closes and the read gives 0 instead of hanging; that works only because the parent
    // closed its own write end above.
    ASSERT_EQ(::read(ready[0], &launched, 1), 1);
    ::close(ready[0]);

    VorlithApp app(id, false);
    bool launchedHere = false;
    app.onLaunch = [&] { launchedHere = true; };
    EXPECT_EQ(app.registerInstance(), VorlithApp::Instance::remote);
    EXPECT_EQ(app.run(), 0) << "hands over and ends";
    EXPECT_FALSE(launchedHere);
    int status = 0;
    ASSERT_EQ(::waitpid(running, &status, 0), running);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the running application was opened again";
}

TEST(VorlithApp, WithoutASessionBusEveryStartRunsOnItsOwn) {
    // An address that leads nowhere, not a missing one: without the variable GLib would look for a
    // session bus in other ways.
    testing::ScopedEnvironment noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vorlith-test-bus");
    testing::ScopedEnvironment noDisplay("DISPLAY", nullptr);
    VorlithApp app(testApplicationID(), false);
    EXPECT_EQ(app.registerInstance(), VorlithApp::Instance::primary);
    int launches = 0;
    app.onLaunch = [&] {
        ++launches;
        app.quit();
    };
    EXPECT_EQ(app.run(), 0);
    EXPECT_EQ(launches, 1);
}

}  // namespace
}  // namespace vorlith
