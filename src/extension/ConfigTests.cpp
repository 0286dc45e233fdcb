/*
 * Drives `Config` and `Handler` against a real `Agent`, with a `ManualLoop` as the queue, so that
 * a test decides when queued work runs. Connections are socket pairs made inside the test process:
 * the peer check sees the test program itself, and a test steers the verdict through the
 * executables and user it allows. Results are read from the agent's connection count, the captured
 * log and the far end of the pair.
 */
#include "extension/Config.h"

#include "testing/CaptureLogSink.h"
#include "testing/ManualLoop.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace vorlith {
namespace {

class ConfigFixture : public ::testing::Test {
protected:
    // Replaces the fixture's agent, so a reference from an earlier call ends here. Naming a class
    // in `missing` yields an agent that isn't ready, for which `Config` refuses connections. The
    // empty `exit` keeps the agent from ending the test process.
    Agent& startAgent(std::vector<std::string> missing = {}) {
        agent = std::make_unique<Agent>(Agent::Setup{
            .directory = folder / "Vorlith" / "WallpaperExtension",
            .queue = loop,
            .now = [] { return std::chrono::system_clock::now(); },
            .pid = 1,
            .isAlive = [](std::int32_t) { return true; },
            .missingRequiredClasses = std::move(missing),
            .settingsViewModels = [] { return platform::XpcValue::object("WallpaperSettingsViewModelsXPC"); },
            .exit = [] {},
        });
        agent->start();
        return *agent;
    }

    testing::CaptureLogSink log;
    testing::TemporaryFolder folder;
    testing::ManualLoop loop;
    std::unique_ptr<Agent> agent;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
};

TEST_F(ConfigFixture, AcceptsOnlyATrustedPeerOfAReadyExtension) {
    struct Case {
        const char* name;
        std::vector<std::filesystem::path> executables;
        uid_t uid;
        bool accepted;
        const char* logged;
    };
    // The peer is the same in each case and only the check's expectations vary: with `getuid() +
    // 1` allowed, the test's own user is the wrong one.
    const std::vector<Case> cases{
        {"listed program of this user", {self}, ::getuid(), true, nullptr},
        {"another user", {self}, ::getuid() + 1, false, "runs as user"},
        {"unknown program", {"/usr/bin/true"}, ::getuid(), false, "is not an agent"},
    };
    for (const auto& entry : cases) {
        auto& agent = startAgent();
        Config config(agent, platform::XpcPeerCheck(entry.executables, entry.uid), loop);
        auto [ours, theirs] = platform::XpcSocket::pair();
        EXPECT_EQ(config.accept(std::move(theirs)), entry.accepted) << entry.name;
        EXPECT_EQ(agent.connectionCount(), entry.accepted ? 1u : 0u) << entry.name;
        if (entry.logged) {
            EXPECT_TRUE(log.contains("Refused a connection from pid " + std::to_string(::getpid())));
            EXPECT_TRUE(log.contains(entry.logged)) << entry.name;
        }
    }

    // Program and user are both allowed here, so the refusal comes from the missing class.
    auto& unready = startAgent({"WallpaperRemoteContextXPC"});
    Config config(unready, platform::XpcPeerCheck({self}, ::getuid()), loop);
    auto [ours, theirs] = platform::XpcSocket::pair();
    EXPECT_FALSE(config.accept(std::move(theirs)));
    EXPECT_EQ(unready.connectionCount(), 0u);
    EXPECT_TRUE(log.contains("Refused a connection: the extension can't run on this system"));
    // A peer whose credentials cannot be read.
    auto& ready = startAgent();
    // This peer would pass the check if asked, so the given `std::nullopt` alone causes the
    // refusal.
    Config other(ready, platform::XpcPeerCheck({self}, ::getuid()), loop);
    auto [left, right] = platform::XpcSocket::pair();
    EXPECT_FALSE(other.accept(std::move(right), std::nullopt));
}

TEST_F(ConfigFixture, SettingsTilesArePushedOverEveryAcceptedConnection) {
    auto& agent = startAgent();
    Config config(agent, platform::XpcPeerCheck({self}, ::getuid()), loop);
    auto [ours, theirs] = platform::XpcSocket::pair();
    ASSERT_TRUE(config.accept(std::move(theirs)));
    // The loop isn't run before the receive, so the push has to write to the socket directly. The
    // tile is the object that `startAgent` supplies through `settingsViewModels`.
    agent.pushSettings();
    auto pushed = ours.receive(std::chrono::seconds(5));
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->message.type, platform::XpcMessage::Type::call);
    EXPECT_EQ(pushed->message.selector, "updateSettingsViewModels:reply:");
    EXPECT_EQ(pushed->message.values,
              std::vector<platform::XpcValue>{platform::XpcValue::object("WallpaperSettingsViewModelsXPC")});
}

TEST_F(ConfigFixture, HandlerRepliesFromTheQueueAndRefusesWhatTheInterfaceLacks) {
    using platform::XpcMessage;
    using platform::XpcValue;
    auto& agent = startAgent();  // makes no surfaces
    Handler handler(agent, loop);
    std::vector<std::vector<XpcValue>> replies;
    auto record = [&](std::vector<XpcValue> values) { replies.push_back(std::move(values)); };

    XpcMessage acquire{XpcMessage::Type::call, 1, "acquireWithId:request:reply:", {XpcValue(), XpcValue()}};
    ASSERT_TRUE(handler.handle(acquire, record));
    EXPECT_TRUE(replies.empty());  // answered from the queue, not at once
    loop.runUntilIdle();
    ASSERT_EQ(replies.size(), 1u);
    // The pair is context and error: with no surface made, the first is null and the second is
    // filled in.
    EXPECT_EQ(replies[0], (std::vector<XpcValue>{XpcValue(), Agent::acquireError()}));
    EXPECT_EQ(*replies[0][1].field("code"), XpcValue::ofInt64(1));
    EXPECT_EQ(replies[0][1].field("domain")->text, Agent::log().subsystem());

    // Selector and argument count both have to match: acquire takes two values, so one is refused
    // just as an unknown selector is. Neither refusal records a reply, and the count stays at one.
    EXPECT_FALSE(
        handler.handle(XpcMessage{XpcMessage::Type::call, 2, "acquireWithId:request:reply:", {XpcValue()}}, record));
    EXPECT_FALSE(handler.handle(XpcMessage{XpcMessage::Type::call, 3, "pingWithId:", {XpcValue()}}, record));
    EXPECT_EQ(Handler::selectors().size(), 21u);
    EXPECT_EQ(replies.size(), 1u);
}

}  // namespace
}  // namespace vorlith
