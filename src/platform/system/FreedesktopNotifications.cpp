/*
 * Sends notices to the desktop's notification service and routes clicks back to the handler given
 * with each notice. `post` looks up the tag in `shown_` to find the id to replace and sends
 * `Notify`; the reply stores the new id and handler under the tag and then calls `done`. Two
 * signal subscriptions made in the constructor search `shown_` by id: one runs the handler of a
 * clicked notice, the other drops the handler of a closed one. A reply that arrives after the
 * object is gone is discarded.
 */
#include "platform/system/FreedesktopNotifications.h"

#include "platform/i18n/Localization.h"
#include "platform/system/BusReplies.h"

namespace vorlith::platform {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Long enough for a busy desktop to draw the notice.
constexpr int kNotifyTimeoutMilliseconds = 10000;

}  // namespace

// What one `Notify` call needs when its reply arrives. `owner` may dangle by then, so it must not
// be used before `alive` has been locked.
struct FreedesktopNotifications::Call {
    std::weak_ptr<bool> alive;
    FreedesktopNotifications* owner;
    std::string tag;
    std::function<void()> onActivated;
    Done done;
};

FreedesktopNotifications::FreedesktopNotifications(std::string applicationName, std::string icon,
                                                   const std::optional<std::string>& busAddress)
    : applicationName_(std::move(applicationName)), icon_(std::move(icon)), bus_(G_BUS_TYPE_SESSION, busAddress) {
    actions_ = BusSignal(bus_, kService, kInterface, "ActionInvoked", kPath, nullptr,
                         [this](const char*, const char*, GVariant* parameters) {
                             const auto invoked = notificationAction(parameters);
                             if (!invoked || invoked->action != "default") return;
                             // The map is keyed by tag while the signal carries an id, hence the
                             // search. An id that belongs to no entry, such as another program's
                             // notice, falls through without effect.
                             for (auto& [tag, shown] : shown_) {
                                 if (shown.id != invoked->id) continue;
                                 // The handler may post again, which changes the map.
                                 auto activated = shown.onActivated;
                                 if (activated) activated();
                                 return;
                             }
                         });
    closings_ = BusSignal(bus_, kService, kInterface, "NotificationClosed", kPath, nullptr,
                          [this](const char*, const char*, GVariant* parameters) {
                              const auto id = closedNotification(parameters);
                              if (!id) return;
                              for (auto it = shown_.begin(); it != shown_.end(); ++it) {
                                  if (it->second.id != *id) continue;
                                  // Its id stays the one to replace, but a click can no longer come.
                                  it->second.onActivated = nullptr;
                                  return;
                              }
                          });
}

// A pending `Notify` is not cancelled. Its reply handler finds the weak pointer expired once
// `alive_` has been destroyed with the other members.
FreedesktopNotifications::~FreedesktopNotifications() { *alive_ = false; }

// Goes over the input once, so the "&" of an inserted entity is not escaped again: "<b>" becomes
// "&lt;b&gt;". Other bytes pass through unchanged, UTF-8 sequences included.
std::string FreedesktopNotifications::escapeBody(const std::string& body) {
    std::string escaped;
    escaped.reserve(body.size());
    for (char c : body) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

void FreedesktopNotifications::post(const std::string& tag, const std::string& title, const std::string& body,
                                    std::function<void()> onActivated, Done done) {
    if (!bus_) {
        // Here `done` runs before `post` returns, unlike the other outcomes, which arrive through
        // the main context.
        if (done) done(std::string("The session bus cannot be reached"));
        return;
    }
    auto found = shown_.find(tag);
    // Zero asks the service for a new notice.
    const guint32 replaces = found == shown_.end() ? 0 : found->second.id;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // The list holds pairs of an action key and its label. "default" is the key that the
    // `ActionInvoked` handler compares with.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", tr("打开").c_str());
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // `g_variant_new` consumes both builders, so neither is cleared here. The final -1 leaves the
    // time on screen to the service.
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", applicationName_.c_str(), replaces, icon_.c_str(),
                                         title.c_str(), escapeBody(body).c_str(), &actions, &hints, -1);
    auto* pending = new Call{alive_, this, tag, std::move(onActivated), std::move(done)};
    g_dbus_connection_call(
        bus_.get(), kService, kPath, kInterface, "Notify", parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        kNotifyTimeoutMilliseconds, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            // The reply or the error belongs to this callback even when nobody is left to hear of
            // it.
            if (!call->alive.lock()) {
                if (reply) g_variant_unref(reply);
                if (error) g_error_free(error);
                return;
            }
            // `shown_` is left untouched on failure, so an earlier notice under this tag keeps its
            // id and its click handler.
            if (!reply) {
                const std::string message = error ? error->message : "no answer";
                if (error) g_error_free(error);
                if (call->done) call->done(message);
                return;
            }
            const std::uint32_t id = notificationID(reply).value_or(0);
            g_variant_unref(reply);
            // Stored before `done` runs, so a `post` made from within `done` already finds this id
            // to replace.
            call->owner->shown_[call->tag] = Shown{id, std::move(call->onActivated)};
            if (call->done) call->done(std::nullopt);
        },
        pending);
}

}  // namespace vorlith::platform
