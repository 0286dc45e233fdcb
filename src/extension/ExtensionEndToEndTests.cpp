/*
 * Runs the extension program under a simulated agent and checks its replies, its state file and
 * its exit status. Each test launches it against a temporary home, talks to it over real sockets
 * and, where the record matters, reads it back through `state`. The first walks through the
 * interface on one connection while others misbehave, the second kills runs until safe mode
 * starts, and the third tries a build that doesn't list the test program.
 */
#include "extension/simulator/AgentSimulator.h"

#include "lockscreen/WallpaperExtensionState.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace vorlith {
namespace {

using namespace std::chrono_literals;
using platform::XpcValue;

// An acquire draws the surface's first picture at twice the display's size; a sanitized build on a busy
// machine has taken more than the simulator's usual ten seconds for it.
constexpr std::chrono::milliseconds kAcquireTime = 60s;

class ExtensionEndToEnd : public ::testing::Test {
protected:
    WallpaperExtensionState state() const {
        auto loaded = WallpaperExtensionState::load(simulator.extensionFolder() / "state.json");
        // `EXPECT`, since `ASSERT` can't be used in a function that returns a value. An unreadable
        // file fails the test, and the default record lets it run on.
        EXPECT_TRUE(loaded);
        return loaded.value_or(WallpaperExtensionState{});
    }

    testing::TemporaryFolder home;
    AgentSimulator simulator{VORLITH_EXTENSION_FOR_TESTS, home.path()};
};

TEST_F(ExtensionEndToEnd, AnswersEveryRequestAsTheInterfaceSays) {
    simulator.launch();
    auto connection = simulator.connect();
    const auto id = Uuid::random();
    const auto idObject = AgentSimulator::surfaceID(id);

    auto acquired = connection->call(
        "acquireWithId:request:reply:", {idObject, AgentSimulator::creationRequest(1, "locked")}, kAcquireTime);
    ASSERT_EQ(acquired.size(), 2u);
    EXPECT_EQ(acquired[0].kind, XpcValue::Kind::object);
    EXPECT_EQ(acquired[0].text, "WallpaperRemoteContextXPC");
    // An acquire answers with a context and an error, and a null error means success.
    EXPECT_TRUE(acquired[1].isNull());
    // An id object without a UUID: the display names the surface.
    auto derived = connection->call("acquireWithId:request:reply:",
                                    {XpcValue::object("WallpaperIDXPC"), AgentSimulator::creationRequest(26, "idle")},
                                    kAcquireTime);
    EXPECT_EQ(derived[0].text, "WallpaperRemoteContextXPC");
    EXPECT_NE(derived[0], acquired[0]);
    EXPECT_EQ(state().surfaces, 2);
    // The peer's pid as `Config` reads it from the socket; the simulator connects from the test
    // process.
    EXPECT_EQ(state().agent, ::getpid());

    const XpcValue null;
    const auto unknown = AgentSimulator::surfaceID(Uuid::random());
    struct Case {
        const char* selector;
        std::vector<XpcValue> arguments;
        std::vector<XpcValue> reply;
    };
    const auto choice = XpcValue::object("WallpaperChoiceIDXPC");
    // Run in order over the first connection. Rows that use `idObject` need its surface alive, so
    // its invalidation has to stay last; ids that name no surface still get plain nulls. Together
    // with acquire and the settings call, the rows cover 21 selectors, the number
    // `Handler::selectors` holds.
    const std::vector<Case> cases{
        {"updateWithId:request:reply:", {idObject, AgentSimulator::creationRequest(1, "locked")}, {null}},
        {"updateWithId:request:reply:", {unknown, null}, {null}},
        {"snapshotWithId:reply:", {idObject}, {null, null}},  // no still decoded
        {"snapshotWithId:reply:", {null}, {null, null}},
        {"addChoiceRequestWithChoiceRequest:onBehalfOfProcess:reply:",
         {XpcValue::object("WallpaperExtensionChoiceRequestXPC"), XpcValue::object("AuditTokenXPC")},
         {null, null}},
        {"removeChoiceRequestWithChoiceRequest:reply:",
         {XpcValue::object("WallpaperExtensionChoiceRequestXPC")},
         {null}},
        {"selectedChoicesDidChangeFor:reply:", {XpcValue::object("WallpaperChoiceIDsXPC")}, {null}},
        {"invokeContextMenuActionWithMenuItemID:groupItemID:reply:",
         {XpcValue::ofString("a"), XpcValue::ofString("b")},
         {null}},
        {"isChoiceDownloadedWith:reply:", {choice}, {XpcValue::ofBool(true), null}},
        {"downloadWithChoiceID:reply:", {choice}, {null}},
        {"pauseDownloadFor:reply:", {choice}, {null}},
        {"cancelDownloadFor:reply:", {choice}, {null}},
        {"resumeDownloadFor:reply:", {choice}, {null}},
        {"removeDownloadFor:reply:", {choice}, {null}},
        {"migrateSelectedChoiceFor:reply:", {XpcValue::object("WallpaperMigrationVersionXPC")}, {null, null}},
        {"migrateFrom:to:reply:",
         {XpcValue::object("WallpaperMigrationVersionXPC"), XpcValue::object("WallpaperMigrationVersionXPC")},
         {null}},
        {"skipShuffledContentWithId:reply:", {idObject}, {null}},
        {"canSkipShuffledContentWithId:reply:", {idObject}, {XpcValue::ofBool(false), null}},
        {"handleDebugRequestFor:reply:", {XpcValue::object("WallpaperDebugRequestXPC")}, {null, null}},
        {"handleNotificationWithNamed:reply:", {XpcValue::ofString("n")}, {null}},
        {"invalidateWithId:reply:", {unknown}, {null}},
        {"invalidateWithId:reply:", {idObject}, {null}},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(connection->call(entry.selector, entry.arguments), entry.reply) << entry.selector;
    // The settings tile, as the agent's settings class.
    auto tiles = connection->call("provideSettingsViewModelsWithContentTypes:reply:",
                                  {XpcValue::object("WallpaperContentTypeSetXPC")});
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[0].text, "WallpaperSettingsViewModelsXPC");
    EXPECT_TRUE(tiles[0].field("WallpaperSettingsViewModels"));
    EXPECT_TRUE(tiles[1].isNull());
    // Two surfaces were acquired, and the table's last row invalidated one.
    EXPECT_EQ(state().surfaces, 1);  // one waits for its teardown

    // A class the interface does not allow there, and a packet that is no message, end
    // the connection that sent them; the extension carries on.
    auto second = simulator.connect();
    // Each offender gets a connection of its own, because it loses it. The allow list refuses this
    // class as an argument of the selector, so no reply comes and the waiting call throws.
    EXPECT_THROW(second->call("invalidateWithId:reply:", {XpcValue::object("NSKeyedUnarchiver")}),
                 platform::XpcTransportError);
    auto raw = platform::XpcSocket::connect(simulator.socketPath());
    // Sent on a bare socket, because `call` would send a well-formed message.
    ASSERT_EQ(::send(raw.descriptor(), "junk", 4, 0), 4);
    EXPECT_FALSE(raw.receive(10s));
    auto third = simulator.connect();
    EXPECT_THROW(third->call("unknownSelector:", {}), platform::XpcTransportError);
    // The first connection still answers, so the endings above touched only their own senders.
    EXPECT_EQ(connection->call("invalidateWithId:reply:", {unknown}), std::vector<XpcValue>{null});

    EXPECT_EQ(simulator.terminate(), 0);
    EXPECT_FALSE(state().running);
}

TEST_F(ExtensionEndToEnd, ACrashLoopStartsSafeModeAndAnIdleRunEndsWithItsLastConnection) {
    // These runs start with 0, 1 and 2 crashes behind them, too few for safe mode; the launch
    // after the loop finds 3.
    for (int run = 0; run < 3; ++run) {
        simulator.launch();
        auto connection = simulator.connect();
        connection->call("acquireWithId:request:reply:",
                         {AgentSimulator::surfaceID(Uuid::random()), AgentSimulator::creationRequest(1, "locked")},
                         kAcquireTime);
        EXPECT_FALSE(state().safeMode) << run;
        // `SIGKILL` leaves the extension no chance to record an orderly end, so the run counts as
        // a crash. The status follows the shell's convention: 128 + 9 = 137.
        EXPECT_EQ(simulator.kill(), 128 + SIGKILL);
    }
    simulator.launch();
    auto connection = simulator.connect();
    // Answered as ever, in safe mode.
    auto reply = connection->call("isChoiceDownloadedWith:reply:", {XpcValue::object("WallpaperChoiceIDXPC")});
    EXPECT_EQ(reply[0], XpcValue::ofBool(true));
    auto record = state();
    EXPECT_TRUE(record.safeMode);
    EXPECT_EQ(record.crashes.size(), 3u);
    EXPECT_TRUE(record.running);

    // Nothing hosted: closing the last connection ends the run in order.
    connection.reset();
    EXPECT_EQ(simulator.waitForExit(10s), 0);
    EXPECT_FALSE(state().running);
    // An orderly end adds no crash: the record stays at the three killed runs.
    EXPECT_EQ(state().crashes.size(), 3u);
}

TEST_F(ExtensionEndToEnd, AProgramNotBuiltInIsRefused) {
    AgentSimulator production(VORLITH_EXTENSION_EXECUTABLE, home.path());
    production.launch();
    auto connection = production.connect();
    // Connecting succeeds, because a peer is judged only after its socket has been taken in. The
    // refusal closes it unread, and the first call is where that shows.
    EXPECT_THROW(connection->call("isChoiceDownloadedWith:reply:", {XpcValue::object("WallpaperChoiceIDXPC")}),
                 platform::XpcTransportError);
    // Refusing a peer doesn't stop the extension, which still ends in order when told to.
    EXPECT_EQ(production.terminate(), 0);
}

}  // namespace
}  // namespace vorlith
