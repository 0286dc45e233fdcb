#include "platform/system/FreedesktopNotifications.h"

#include "testing/FakeBusServices.h"
#include "testing/MainContextRun.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace vorlith::platform {
namespace {

using testing::FakeBusService;
using testing::PrivateTestBus;
using testing::runMainContextUntil;

// The input types spell `susssasa{sv}i`, the signature that `post` builds and the handler below
// unpacks, and the single output is the notice id. A change to one of them has to be made in all
// three places.
constexpr const char* kNotificationsXml =
    "<interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal></interface>";

// A desktop's notification service that keeps every Notify call and numbers new notices
// from 40 on.
class FakeNotificationServer {
public:
    // The parts of a `Notify` call that the tests compare. Icon, hints and timeout are unpacked as
    // well, since the format has to cover the whole tuple, but are not kept.
    struct Request {
        std::string application;
        std::uint32_t replaces = 0;
        std::string summary;
        std::string body;
        std::vector<std::string> actions;
    };

    explicit FakeNotificationServer(PrivateTestBus& bus) : service_(bus, "org.freedesktop.Notifications") {
        service_.addObject("/org/freedesktop/Notifications", kNotificationsXml, {},
                           {{"Notify", [this](GVariant* parameters) {
                                 Request request;
                                 const char* application = nullptr;
                                 const char* icon = nullptr;
                                 const char* summary = nullptr;
                                 const char* body = nullptr;
                                 GVariantIter* actions = nullptr;
                                 GVariantIter* hints = nullptr;
                                 gint32 timeout = 0;
                                 // The `&s` strings point into `parameters`, so they are copied
                                 // into the request while the handler still runs. The two
                                 // iterators are allocated and are freed below.
                                 g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &application, &request.replaces,
                                               &icon, &summary, &body, &actions, &hints, &timeout);
                                 request.application = application;
                                 request.summary = summary;
                                 request.body = body;
                                 const char* action = nullptr;
                                 while (g_variant_iter_next(actions, "&s", &action)) request.actions.push_back(action);
                                 g_variant_iter_free(actions);
                                 g_variant_iter_free(hints);
                                 // Taken after the unpacking, so the lock covers just the shared
                                 // list and the id counter.
                                 std::lock_guard lock(mutex_);
                                 requests_.push_back(request);
                                 // A replaced notice keeps its id. The first post gets 40 and
                                 // moves the counter to 41; a second one that replaces 40 gets 40
                                 // again and leaves the counter alone.
                                 const std::uint32_t id = request.replaces ? request.replaces : nextID_++;
                                 return g_variant_new("(u)", id);
                             }}});
    }

    // Returns a copy made under the lock, so a test can go through it while further calls come in.
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    void invoke(std::uint32_t id, const char* action) {
        service_.emitSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
                            g_variant_new("(us)", id, action));
    }

private:
    FakeBusService service_;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::uint32_t nextID_ = 40;
};

class FreedesktopNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip raised in `SetUp` also keeps the test body from running, so the tests need no
        // check of their own.
        if (!PrivateTestBus::isAvailable()) GTEST_SKIP() << "dbus-daemon is not installed";
    }
};

TEST_F(FreedesktopNotificationsTest, PostsReplacesAndHearsTheDefaultAction) {
    PrivateTestBus bus;
    FakeNotificationServer server(bus);
    FreedesktopNotifications notifications("Vorlith", "vorlith", bus.address());

    int clicks = 0;
    int shown = 0;
    auto done = [&](const std::optional<std::string>& error) {
        EXPECT_FALSE(error) << *error;
        ++shown;
    };
    notifications.post(
        "update", "Vorlith 2.0 <i>available</i>", "Fixes & <b>news</b>", [&] { ++clicks; }, done);
    // The id to replace is stored when the reply arrives, just before `done`. A second post sent
    // earlier than that would still go out with 0.
    ASSERT_TRUE(runMainContextUntil([&] { return shown == 1; }));
    notifications.post(
        "update", "Vorlith 2.1", "Body", [&] { clicks += 10; }, done);
    ASSERT_TRUE(runMainContextUntil([&] { return shown == 2; }));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].application, "Vorlith");
    EXPECT_EQ(requests[0].replaces, 0u);
    // The title goes out as given while the body is escaped.
    EXPECT_EQ(requests[0].summary, "Vorlith 2.0 <i>available</i>");
    EXPECT_EQ(requests[0].body, "Fixes &amp; &lt;b&gt;news&lt;/b&gt;");
    ASSERT_EQ(requests[0].actions.size(), 2u);
    EXPECT_EQ(requests[0].actions[0], "default");
    // The second notice replaces the first.
    EXPECT_EQ(requests[1].replaces, 40u);

    // Neither of the first two signals may count as a click: one names another action, the other
    // an id that was never handed out.
    server.invoke(40, "other");
    server.invoke(99, "default");
    server.invoke(40, "default");
    ASSERT_TRUE(runMainContextUntil([&] { return clicks > 0; }));
    // The first handler adds 1 and the second adds 10, so 10 means that the second post took the
    // first handler's place; 1 or 11 would mean the old one still ran.
    EXPECT_EQ(clicks, 10);
}

// The bus itself can be reached here, so this covers the error reply to `Notify` and not the early
// return for a bus that cannot be connected.
TEST_F(FreedesktopNotificationsTest, ReportsAMissingService) {
    PrivateTestBus bus;
    FreedesktopNotifications notifications("Vorlith", "vorlith", bus.address());
    std::optional<std::string> error;
    bool answered = false;
    notifications.post(
        "update", "t", "b", [] {},
        [&](const std::optional<std::string>& failure) {
            error = failure;
            answered = true;
        });
    // The flag is separate from `error` so that an answer without an error would end the wait too
    // and fail on the next line.
    ASSERT_TRUE(runMainContextUntil([&] { return answered; }));
    EXPECT_TRUE(error);
}

}  // namespace
}  // namespace vorlith::platform
