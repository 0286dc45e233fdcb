/*
 * Runs a real UpdateChecker on hand-driven queues with a canned fetch, and checks what
 * UpdateNotifier passes to a fake notification service. A test sets `offered`, calls
 * automaticCheck() to carry the check through the workers and the loop, then reads the fake's post
 * count and the notice shown under the tag. English is forced because the expected titles and
 * bodies are literal texts.
 */
#include "app/update/UpdateNotifier.h"

#include "platform/defaults/FakeUserDefaults.h"
#include "platform/i18n/Localization.h"
#include "platform/system/FakeUserNotifications.h"
#include "testing/CaptureLogSink.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

class OnlineForNotices final : public NetworkStatus {
public:
    bool isAvailable() const override { return true; }
};

std::string noticeManifest(const std::string& version) {
    return R"({"version":")" + version +
           R"(","notes":"n","page":"https://u.test/p","archive":{"url":"https://u.test/a.zip","size":1,"signature":"c2ln"}})";
}

// A checker whose automatic checks find the version in `offered`.
class UpdateNotifierTest : public ::testing::Test {
protected:
    UpdateNotifierTest() {
        Localization::setLanguage(Language::english);
        checker = std::make_unique<UpdateChecker>(
            "1.0", UpdateChecker::Dependencies{
                       .scheduler = loop,
                       .workers = workers,
                       .defaults = defaults,
                       .network = std::make_unique<OnlineForNotices>(),
                       .fetch =
                           [this](const std::string&) {
                               // Read when the fetch runs, not when the checker is built, so a
                               // test can change `offered` between two checks.
                               const std::string body = noticeManifest(offered);
                               return UpdateChecker::Response{200, std::vector<std::uint8_t>(body.begin(), body.end())};
                           },
                       .hosts = {.updateHost = "u.test", .codeHost = ""}});
    }
    // The language is static state, so it is reset here to keep English out of tests that run
    // later.
    ~UpdateNotifierTest() override { Localization::setLanguage(std::nullopt); }

    // Switching off and on again is what starts a new check each time; then both queues are
    // drained. The loop runs only in a round where the workers had nothing to do, and the drain
    // ends when both report 0 in the same round.
    void automaticCheck() {
        checker->setAutomaticChecks(false);
        checker->setAutomaticChecks(true);
        while (workers.runAll() > 0 || loop.runUntilIdle() > 0) {
        }
    }

    // What the checker is given is declared before it, so that it is destroyed first and the rest
    // outlives it.
    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    testing::FakeUserDefaults defaults;
    std::string offered = "2.0";
    std::unique_ptr<UpdateChecker> checker;
    platform::FakeUserNotifications notifications;
    int opened = 0;
};

TEST_F(UpdateNotifierTest, AnnouncesEachNewVersionOnceUnderOneTag) {
    UpdateNotifier notifier(*checker, notifications, [this] { ++opened; });
    automaticCheck();
    ASSERT_EQ(notifications.shown.count("update"), 1u);
    EXPECT_EQ(notifications.shown["update"].title, "Vorlith 2.0 is available");
    EXPECT_EQ(notifications.shown["update"].body, "Click to see what’s new");
    notifications.click("update");
    EXPECT_EQ(opened, 1);

    automaticCheck();  // the same version: announced already
    EXPECT_EQ(notifications.posts, 1);
    offered = "2.1";
    automaticCheck();
    // The fake counts each post but keeps notices by tag, so the second version gives two posts
    // and still one notice.
    EXPECT_EQ(notifications.posts, 2);
    EXPECT_EQ(notifications.shown.size(), 1u);
    EXPECT_EQ(notifications.shown["update"].title, "Vorlith 2.1 is available");
}

TEST_F(UpdateNotifierTest, ASeenReleaseIsNotPostedAndAFailureIsOnlyLogged) {
    UpdateNotifier notifier(*checker, notifications, [this] { ++opened; });
    testing::CaptureLogSink log;
    notifications.failure = "no notification service";
    automaticCheck();
    // The failed attempt is counted too, which proves that the service was asked and the error
    // came from it.
    EXPECT_EQ(notifications.posts, 1);
    EXPECT_EQ(log.messages(platform::LogLevel::error),
              (std::vector<std::string>{"Could not post the update notification: no notification service"}));
    automaticCheck();  // not announced again
    EXPECT_EQ(notifications.posts, 1);

    // The user saw 2.1 in the window before its announcement could be shown.
    offered = "2.1";
    notifications.failure.reset();
    std::optional<UpdateCheckerService::CheckResult> manual;
    checker->checkNow([&](UpdateCheckerService::CheckResult result) { manual = std::move(result); });
    while (workers.runAll() > 0 || loop.runUntilIdle() > 0) {
    }
    // The check has to finish first, since both this call and the dereference below need 2.1 on
    // offer. The count then stays at 1 through the manual check and the direct post.
    checker->markSeen();
    notifier.post(*checker->available());
    EXPECT_EQ(notifications.posts, 1);
}

}  // namespace
}  // namespace vorlith
