/*
 * Runs the update checker with scripted answers, a hand-driven event loop and hand-run workers, so
 * that a request, a timer or a posted result moves on when a test says so. The fixture owns what
 * the checker refers to: the answer table, the online flag, the defaults and the wake signal. A
 * test fills the table, starts a check through checkNow or setAutomaticChecks, and calls settle to
 * carry the work to its end. It then compares the addresses asked, the releases announced, the
 * timers left pending and the values stored. The last test swaps the scripted fetch for the real
 * one against a local https server.
 */
#include "app/update/UpdateChecker.h"

#include "platform/defaults/FakeUserDefaults.h"
#include "platform/i18n/Localization.h"
#include "platform/net/HttpsDownload.h"
#include "platform/system/SystemEventSignal.h"
#include "testing/CaptureLogSink.h"
#include "testing/LocalHttpsServer.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

namespace vorlith {
namespace {

using namespace std::chrono_literals;

// The two default addresses are derived from these names, so they must agree with `first` and
// `second` in the fixture.
const UpdateHosts kCheckerHosts{.updateHost = "updates.test", .codeHost = "code.test", .codeAccount = "someone"};

// The extra text lands inside the outer object, right after the archive, so it has to begin with
// its own comma, as in `,"minimumSystemVersion":"999"`.
std::string manifestText(const std::string& version, const std::string& extra = "") {
    return R"({"version":")" + version +
           R"(","notes":"**New** things","page":"https://updates.test/v","archive":{"url":"https://code.test/a.zip","size":10,"signature":"c2ln"})" +
           extra + "}";
}

UpdateChecker::Response answer(long status, const std::string& body) {
    return {status, std::vector<std::uint8_t>(body.begin(), body.end())};
}

// Reads the fixture's flag through a reference. Changing the flag alone tells nobody; a test that
// wants the checker to notice must also call onChange.
class ScriptedNetwork final : public NetworkStatus {
public:
    explicit ScriptedNetwork(bool& available) : available_(available) {}
    bool isAvailable() const override { return available_; }

private:
    bool& available_;
};

// A checker whose requests are answered from a table, on workers that run when told.
class UpdateCheckerTest : public ::testing::Test {
protected:
    // Failure texts are compared literally in Chinese, so the language is pinned here and released
    // again in the destructor, or it would leak into tests that run later in the same process.
    UpdateCheckerTest() { Localization::setLanguage(Language::chinese); }
    ~UpdateCheckerTest() override { Localization::setLanguage(std::nullopt); }

    std::unique_ptr<UpdateChecker> make(const std::string& version = "1.9") {
        auto network = std::make_unique<ScriptedNetwork>(online);
        // The raw pointer is taken before ownership moves into the checker. It is valid while that
        // checker lives, and the next call to make replaces it.
        networkStatus = network.get();
        auto checker = std::make_unique<UpdateChecker>(
            version, UpdateChecker::Dependencies{.scheduler = loop,
                                                 .workers = workers,
                                                 .defaults = defaults,
                                                 .network = std::move(network),
                                                 .wake = &wake,
                                                 .fetch =
                                                     [this](const std::string& url) {
                                                         // Recorded before the lookup, so requests that fail
                                                         // count as asked too.
                                                         asked.push_back(url);
                                                         auto found = answers.find(url);
                                                         // An address missing from the table plays a request
                                                         // that could not be completed. With an empty table,
                                                         // that is what happens to every address.
                                                         if (found == answers.end())
                                                             throw std::runtime_error("no connection");
                                                         return found->second;
                                                     },
                                                 .hosts = kCheckerHosts});
        // Set after construction, which is early enough because no automatic check starts before
        // setAutomaticChecks.
        checker->onFound = [this](const UpdateRelease& release) { found.push_back(release.version); };
        return checker;
    }
    // Alternates between workers and loop, because a finished job posts its result to the loop and
    // that result may start another job. It stops when both report nothing done in the same round.
    // The clock does not move here, so armed timers stay pending for the test to inspect.
    void settle() {
        while (workers.runAll() > 0 || loop.runUntilIdle() > 0) {
        }
    }
    // Settles before returning because the callback writes to a local by reference. If no result
    // came, the expectation fails and the fallback error avoids reading an empty optional.
    UpdateCheckerService::CheckResult check(UpdateChecker& checker) {
        std::optional<UpdateCheckerService::CheckResult> result;
        checker.checkNow([&](UpdateCheckerService::CheckResult value) { result = std::move(value); });
        settle();
        EXPECT_TRUE(result);
        return result.value_or(UpdateCheckError("no result"));
    }
    static std::string failureOf(const UpdateCheckerService::CheckResult& result) {
        const auto* failure = std::get_if<UpdateCheckError>(&result);
        return failure ? failure->what() : "(no failure)";
    }
    // A result is either an error or an optional release, so there are three outcomes:
    // "(failure)", "(none)" when nothing newer exists, and otherwise the version.
    static std::string versionOf(const UpdateCheckerService::CheckResult& result) {
        const auto* release = std::get_if<std::optional<UpdateRelease>>(&result);
        return !release ? "(failure)" : *release ? (*release)->version : "(none)";
    }

    const std::string first = "https://updates.test/latest.json";
    const std::string second = "https://code.test/someone/Vorlith/releases/latest/download/latest.json";
    // The checker keeps references to these members. Tests hold it in a local variable, so it is
    // destroyed before the fixture is.
    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    testing::FakeUserDefaults defaults;
    platform::FakeSystemEventSignal wake;
    bool online = true;
    NetworkStatus* networkStatus = nullptr;
    std::map<std::string, UpdateChecker::Response> answers;
    std::vector<std::string> asked;
    std::vector<std::string> found;
};

TEST_F(UpdateCheckerTest, JudgesOneAnswer) {
    struct Case {
        const char* name;
        UpdateChecker::Response response;
        std::string running;
        std::string expected;  // a version, "(none)", or a failure text
    };
    // The "v2" row shows that a leading v is accepted and the version comes out as "2.0"; "1.9.0"
    // counts as equal to "1.9". An unreadable running version yields no offer rather than a
    // failure, even against 9.0.
    const std::vector<Case> cases = {
        {"newer", answer(200, manifestText("v2")), "1.9", "2.0"},
        {"equal", answer(200, manifestText("1.9.0")), "1.9", "(none)"},
        {"older", answer(200, manifestText("1.2")), "1.9", "(none)"},
        {"running version unreadable", answer(200, manifestText("9.0")), "开发版", "(none)"},
        {"needs a newer system", answer(200, manifestText("2.0", R"(,"minimumSystemVersion":"999")")), "1.9", "(none)"},
        {"not found", answer(404, "missing"), "1.9", "更新服务器返回了错误（HTTP 404）"},
        {"html", answer(200, "<html>hello</html>"), "1.9", "更新服务器返回了无法识别的内容"},
        {"archive on a foreign host",
         answer(
             200,
             R"({"version":"2","notes":"","page":"https://updates.test/v","archive":{"url":"https://evil.test/a.zip","size":10,"signature":"c2ln"}})"),
         "1.9", "更新服务器返回了无法识别的内容"},
    };
    for (const Case& testCase : cases) {
        const auto result = UpdateChecker::newerRelease(testCase.response, testCase.running, kCheckerHosts);
        const std::string got =
            std::holds_alternative<UpdateCheckError>(result) ? failureOf(result) : versionOf(result);
        EXPECT_EQ(got, testCase.expected) << testCase.name;
    }
    // std::get throws if the answer was judged a failure, which ends the test here instead of
    // reading a wrong alternative.
    const auto release = std::get<std::optional<UpdateRelease>>(
        UpdateChecker::newerRelease(answer(200, manifestText("2.1")), "2.0", kCheckerHosts));
    ASSERT_TRUE(release);
    EXPECT_EQ(release->notes, "**New** things");
    EXPECT_EQ(release->page, "https://updates.test/v");
    EXPECT_EQ(release->archive, (UpdateManifest::Archive{"https://code.test/a.zip", 10, "c2ln"}));
}

TEST_F(UpdateCheckerTest, TriesTheAddressesInOrderUntilOneAnswersUsefully) {
    auto checker = make();
    EXPECT_EQ(checker->manifestURLs(), (std::vector<std::string>{first, second}));
    testing::CaptureLogSink log;

    // Only the second address has an answer, so the first one throws, is logged with its address
    // in front, and the search goes on.
    answers[second] = answer(200, manifestText("2.0"));
    EXPECT_EQ(versionOf(check(*checker)), "2.0");
    EXPECT_EQ(asked, (std::vector<std::string>{first, second}));
    EXPECT_EQ(log.messages(platform::LogLevel::error),
              (std::vector<std::string>{first + ": 无法连接到更新服务器：no connection"}));
    EXPECT_EQ(checker->available()->version, "2.0");

    // The first answers an older version: the second is not asked.
    asked.clear();
    answers[first] = answer(200, manifestText("1.0"));
    EXPECT_EQ(versionOf(check(*checker)), "(none)");
    EXPECT_EQ(asked, (std::vector<std::string>{first}));
    EXPECT_FALSE(checker->available());

    // Both fail: the first address's failure is the answer, and nothing offered changes.
    answers.erase(first);
    // The older answer had cleared the offer. This check puts 2.0 back through the second address,
    // so that the double failure below has an offer to leave alone.
    EXPECT_EQ(versionOf(check(*checker)), "2.0");
    answers[second] = answer(404, "");
    EXPECT_EQ(failureOf(check(*checker)), "无法连接到更新服务器：no connection");
    EXPECT_EQ(checker->available()->version, "2.0");
}

TEST_F(UpdateCheckerTest, ConcurrentCallersShareOneCheck) {
    auto checker = make();
    answers[first] = answer(200, manifestText("2.0"));
    std::vector<std::string> results;
    // No worker runs before settle, so the second and third calls arrive while the first check is
    // still under way. One request then serves three callbacks.
    for (int caller = 0; caller < 3; ++caller)
        checker->checkNow(
            [&](const UpdateCheckerService::CheckResult& result) { results.push_back(versionOf(result)); });
    settle();
    EXPECT_EQ(results, (std::vector<std::string>(3, "2.0")));
    EXPECT_EQ(asked.size(), 1u);
}

// Three overrides, each read by a newly made checker: plain http and a foreign host are dropped in
// favour of the defaults, while a subdomain of the code host is accepted and replaces both
// addresses instead of joining them.
TEST_F(UpdateCheckerTest, AnOverrideIsUsedOnlyWhenAllowed) {
    defaults.set(UpdateChecker::kManifestURLKey, std::string("http://updates.test/latest.json"));
    EXPECT_EQ(make()->manifestURLs(), (std::vector<std::string>{first, second}));
    defaults.set(UpdateChecker::kManifestURLKey, std::string("https://evil.test/latest.json"));
    EXPECT_EQ(make()->manifestURLs(), (std::vector<std::string>{first, second}));
    defaults.set(UpdateChecker::kManifestURLKey, std::string("https://beta.code.test/l.json"));
    EXPECT_EQ(make()->manifestURLs(), (std::vector<std::string>{"https://beta.code.test/l.json"}));
}

TEST_F(UpdateCheckerTest, TellsItsObserversWhenAReleaseIsFoundAndWhenItIsSeen) {
    auto checker = make();
    int changes = 0;
    ObservationToken token = checker->observeChanges([&] { ++changes; });
    answers[first] = answer(200, manifestText("2.0"));
    (void)check(*checker);
    EXPECT_EQ(changes, 1) << "the release is on offer";
    (void)check(*checker);
    EXPECT_EQ(changes, 1) << "the same release again changes nothing";
    checker->markSeen();
    EXPECT_EQ(changes, 2) << "seen";
    token.cancel();
    // A newer version would count as a change, so the unchanged counter shows that the cancelled
    // token is what keeps the observer quiet.
    answers[first] = answer(200, manifestText("2.1"));
    (void)check(*checker);
    EXPECT_EQ(changes, 2) << "nobody is told once the observation ended";
}

TEST_F(UpdateCheckerTest, SeenReleasesAreRememberedAndNeverMoveBack) {
    defaults.set(UpdateChecker::kSeenVersionKey, std::string("1.5"));
    auto checker = make();
    EXPECT_EQ(*checker->seenVersion(), "1.5");
    checker->markSeen();  // nothing on offer
    EXPECT_EQ(*checker->seenVersion(), "1.5");
    answers[first] = answer(200, manifestText("2.0"));
    (void)check(*checker);
    EXPECT_TRUE(checker->hasUnseenRelease());
    checker->markSeen();
    EXPECT_FALSE(checker->hasUnseenRelease());
    EXPECT_EQ(defaults.string(UpdateChecker::kSeenVersionKey), "2.0");
    // The write count, not just the stored value, is compared: marking the same version a second
    // time must not write to the defaults again.
    const int writes = defaults.writes;
    checker->markSeen();
    EXPECT_EQ(defaults.writes, writes);
}

TEST_F(UpdateCheckerTest, AutomaticChecksFollowTheNetworkAndTheSchedule) {
    online = false;
    auto checker = make();
    answers[first] = answer(200, manifestText("2.0"));
    checker->setAutomaticChecks(true);
    settle();
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(checker->isWaitingForNetwork());

    online = true;
    // The flag was switched on first, since the checker asks isAvailable when it is told of a
    // change.
    networkStatus->onChange();
    settle();
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(found, (std::vector<std::string>{"2.0"}));
    EXPECT_EQ(defaults.string(UpdateChecker::kNotifiedVersionKey), "2.0");
    ASSERT_EQ(loop.pendingTimers().size(), 1u);
    EXPECT_EQ(loop.pendingTimers().front().delay, 86400s);
    EXPECT_EQ(loop.pendingTimers().front().tolerance, 3600s);

    // A day later the same version is found again and not announced again.
    loop.advance(86400s);
    settle();
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(found.size(), 1u);

    // A failure while online retries in an hour; offline it waits for the network.
    answers.clear();
    loop.advance(86400s);
    settle();
    ASSERT_EQ(loop.pendingTimers().size(), 1u);
    EXPECT_EQ(loop.pendingTimers().front().delay, 3600s);
    EXPECT_EQ(loop.pendingTimers().front().tolerance, 360s);
    EXPECT_EQ(checker->available()->version, "2.0");
    online = false;
    // The retry falls due while offline: it sends no request and leaves no timer, only the wait
    // for the network.
    loop.advance(3600s);
    settle();
    EXPECT_TRUE(loop.pendingTimers().empty());
    EXPECT_TRUE(checker->isWaitingForNetwork());

    checker->setAutomaticChecks(false);
    EXPECT_FALSE(checker->isWaitingForNetwork());
    online = true;
    // With automatic checks off, the returning network must not start a request, so the count
    // stays at 4.
    networkStatus->onChange();
    settle();
    EXPECT_EQ(asked.size(), 4u);
}

TEST_F(UpdateCheckerTest, ASeenVersionIsNeverAnnounced) {
    defaults.set(UpdateChecker::kSeenVersionKey, std::string("2.0"));
    auto checker = make();
    answers[first] = answer(200, manifestText("2.0"));
    checker->setAutomaticChecks(true);
    settle();
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(checker->available()->version, "2.0");
    // The next check is still armed: a version already seen silences the announcement, not the
    // schedule.
    EXPECT_EQ(loop.pendingTimers().size(), 1u);
}

TEST_F(UpdateCheckerTest, TurningChecksOffWhileOneRunsSchedulesNothing) {
    auto checker = make();
    answers[first] = answer(200, manifestText("2.0"));
    checker->setAutomaticChecks(true);
    // Comes before settle, so the request is queued but has not run. It still completes and
    // updates the offer, but neither announces it nor arms a timer.
    checker->setAutomaticChecks(false);
    settle();
    EXPECT_TRUE(found.empty());
    EXPECT_TRUE(loop.pendingTimers().empty());
    EXPECT_EQ(checker->available()->version, "2.0");
}

TEST_F(UpdateCheckerTest, WakeRearmsOrChecksAtOnce) {
    auto checker = make();
    wake.fire();  // no timer armed: nothing
    EXPECT_TRUE(asked.empty());
    answers[first] = answer(200, manifestText("2.0"));
    checker->setAutomaticChecks(true);
    settle();
    ASSERT_TRUE(checker->nextCheck());

    // One hour of the 86400-second wait passes asleep, so the wake re-arms the timer with 86400 -
    // 3600 = 82800 seconds and asks nothing.
    loop.fakeClock().sleep(3600s);
    wake.fire();
    ASSERT_EQ(loop.pendingTimers().size(), 1u);
    EXPECT_EQ(loop.pendingTimers().front().delay, 82800s);
    EXPECT_EQ(asked.size(), 1u);

    // 90000 seconds exceed the 82800 that were left, so this wake finds the check overdue and runs
    // it at once.
    loop.fakeClock().sleep(90000s);
    wake.fire();
    settle();
    EXPECT_EQ(asked.size(), 2u);
}

// The checker's own fetch against a local server: https, a redirect to an allowed host
// followed, a redirect elsewhere refused.
TEST(UpdateCheckerHttps, FindsAReleaseBehindAnAllowedRedirect) {
    testing::TemporaryFolder folder;
    // The server works in the folder, which is declared first and therefore removed after the
    // server has gone.
    testing::LocalHttpsServer server(folder.path());
    // One local server answers under two allowed names, so the redirect below can lead from one
    // allowed host to the other.
    const UpdateHosts hosts{.updateHost = "127.0.0.1", .codeHost = "localhost"};
    const std::string archive = server.url("/a.zip", "localhost");
    server.route("/asset.json", {.body = R"({"version":"3.1","notes":"n","page":")" + server.url("/page") +
                                         R"(","archive":{"url":")" + archive + R"(","size":10,"signature":"c2ln"}})"});
    server.route("/latest.json",
                 {.status = 302, .headers = "Location: " + server.url("/asset.json", "localhost") + "\r\n"});
    server.route("/elsewhere.json", {.status = 302, .headers = "Location: https://evil.test/latest.json\r\n"});
    // The server's own certificate authority is handed over so that its certificate can be
    // verified; TLS checking stays on in this test.
    const auto fetch = UpdateChecker::httpsFetch(hosts, server.certificateAuthorities().string());

    const auto result = UpdateChecker::newerRelease(fetch(server.url("/latest.json")), "3.0", hosts);
    const auto* release = std::get_if<std::optional<UpdateRelease>>(&result);
    ASSERT_TRUE(release && *release);
    // Version 3.1 is found only in /asset.json, so getting it shows that the redirect was
    // followed.
    EXPECT_EQ((*release)->version, "3.1");
    EXPECT_EQ((*release)->archive.url, archive);
    EXPECT_THROW((void)fetch(server.url("/elsewhere.json")), platform::DownloadError);
    // Replacing the first five characters turns "https" into "http" and keeps the rest, so the
    // plain scheme alone is what gets refused.
    EXPECT_THROW((void)fetch(server.url("/latest.json").replace(0, 5, "http")), platform::DownloadError);
}

}  // namespace
}  // namespace vorlith
