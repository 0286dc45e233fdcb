/*
 * Turns logind's session and sleep signals, and the screen savers' own signals, into SessionEvent
 * calls. The LogindSession constructor finds the session's object path and reads its properties
 * once; those values are the baseline that watch compares later signals with, so only real changes
 * are reported. If no path is found, watch does nothing and the queries return no value.
 * ScreenSaverEvents works separately on the session bus and keeps no state besides its handler and
 * subscriptions.
 */
#include "platform/system/LogindSession.h"

#include "platform/system/BusReplies.h"

#include <time.h>
#include <unistd.h>

namespace vorlith::platform {
namespace {

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// Takes over the reply and releases it. A failed call and a reply without a path both end as an
// empty string, which the constructor treats as not found.
std::string takeObjectPath(GVariant* reply) {
    if (!reply) return {};
    std::string result = objectPathReply(reply).value_or("");
    g_variant_unref(reply);
    return result;
}

}  // namespace

const char* toString(SessionEvent event) {
    switch (event) {
        case SessionEvent::screenLocked: return "screenLocked";
        case SessionEvent::screenUnlocked: return "screenUnlocked";
        case SessionEvent::screensaverStarted: return "screensaverStarted";
        case SessionEvent::screensaverStopped: return "screensaverStopped";
        case SessionEvent::screensSlept: return "screensSlept";
        case SessionEvent::screensWoke: return "screensWoke";
        case SessionEvent::systemWillSleep: return "systemWillSleep";
        case SessionEvent::systemDidWake: return "systemDidWake";
        case SessionEvent::sessionResigned: return "sessionResigned";
        case SessionEvent::sessionBecameActive: return "sessionBecameActive";
    }
    // Reached only by a value that matches none of the cases, such as one cast from an integer.
    return "unknown";
}

// Tries the session of this process first, then the display session of the user who runs it. Each
// step that fails leaves path_ empty, and the other methods take that as their sign to do nothing.
LogindSession::LogindSession(std::optional<std::string> busAddress) : bus_(G_BUS_TYPE_SYSTEM, busAddress) {
    if (!bus_) return;
    // A process started outside any session (a user service, say) belongs to the user's
    // graphical session.
    path_ = takeObjectPath(bus_.call(kLogindName, kManagerPath, kManagerInterface, "GetSessionByPID",
                                     g_variant_new("(u)", static_cast<guint32>(::getpid())), G_VARIANT_TYPE("(o)")));
    // Two steps are needed: the user's object is looked up by uid, then its Display property names
    // a session by id and object path, of which the path is kept.
    if (path_.empty()) {
        const std::string user =
            takeObjectPath(bus_.call(kLogindName, kManagerPath, kManagerInterface, "GetUser",
                                     g_variant_new("(u)", static_cast<guint32>(::getuid())), G_VARIANT_TYPE("(o)")));
        if (!user.empty()) {
            GVariant* display = bus_.property(kLogindName, user.c_str(), "org.freedesktop.login1.User", "Display",
                                              G_VARIANT_TYPE("(so)"));
            if (display) {
                if (auto path = displaySessionPath(display)) path_ = *path;
                g_variant_unref(display);
            }
        }
    }
    // Sets the baseline for watch. Without it the first signal would count as a change even if it
    // repeated the present state.
    readProperties();
}

LogindSession::~LogindSession() = default;

// Fetches all session properties in one call, so that the four fields come from the same moment.
void LogindSession::readProperties() {
    if (path_.empty()) return;
    GVariant* all = bus_.call(kLogindName, path_.c_str(), kPropertiesInterface, "GetAll",
                              g_variant_new("(s)", kSessionInterface), G_VARIANT_TYPE("(a{sv})"));
    if (!all) return;
    const auto properties = logindSessionProperties(all);
    g_variant_unref(all);
    if (!properties) return;
    // Each field is optional, so a property the reply lacks stays distinct from one that is false.
    locked_ = properties->lockedHint;
    active_ = properties->active;
    idleHint_ = properties->idleHint;
    idleSince_ = properties->idleSinceHintMonotonic;
}

std::optional<SessionState> LogindSession::current() {
    readProperties();
    // One known value is enough for an answer; the other is passed on empty if it is unknown.
    if (!locked_ && !active_) return std::nullopt;
    return SessionState{.onConsole = active_, .screenLocked = locked_};
}

std::optional<double> LogindSession::secondsIdle() {
    // Followed through the signal once watching; read directly before that.
    if (!handler_) readProperties();
    // An unknown hint gives no value, so callers can tell it from a session in use, which gives 0.
    if (!idleHint_) return std::nullopt;
    if (!*idleHint_ || !idleSince_) return 0.0;
    timespec now{};
    // logind gives the start of idleness on this same clock, in microseconds, so the two can be
    // subtracted. Wall time would jump whenever the date is set.
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double nowMicroseconds = static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
    // With the clock at 100.5 s, nowMicroseconds is 100500000; an idle start of 40500000 then
    // gives 60.0 seconds. The clamp covers a start that is later than the clock reading.
    return std::max(0.0, (nowMicroseconds - static_cast<double>(*idleSince_)) / 1e6);
}

void LogindSession::watch(std::function<void(SessionEvent)> handler) {
    // Only the first handler is kept. Without a session handler_ stays unset, so secondsIdle goes
    // on trying to read directly.
    if (handler_ || path_.empty()) return;
    handler_ = std::move(handler);
    sessionSignal_ =
        BusSignal(bus_, kLogindName, kPropertiesInterface, "PropertiesChanged", path_.c_str(), kSessionInterface,
                  [this](const char*, const char*, GVariant* parameters) {
                      auto locked = changedBoolean(parameters, "LockedHint");
                      auto active = changedBoolean(parameters, "Active");
                      // Idle changes cause no event; they are only stored, for secondsIdle to use.
                      if (auto idle = changedBoolean(parameters, "IdleHint")) idleHint_ = idle;
                      if (auto since = changedUnsigned(parameters, "IdleSinceHintMonotonic")) idleSince_ = since;
                      // Copies: a handler may end the watch, and this object with it.
                      auto deliver = handler_;
                      // A signal may omit the property or repeat the known value, and neither is
                      // an event. If no value was known before, the first one counts as a change.
                      // When one signal brings Active false and LockedHint true, sessionResigned
                      // is delivered before screenLocked.
                      if (active && active != active_) {
                          active_ = active;
                          deliver(*active ? SessionEvent::sessionBecameActive : SessionEvent::sessionResigned);
                      }
                      if (locked && locked != locked_) {
                          locked_ = locked;
                          deliver(*locked ? SessionEvent::screenLocked : SessionEvent::screenUnlocked);
                      }
                  });
    // Comes from the manager's object, not the session's, because sleep concerns the whole
    // machine.
    sleepSignal_ = BusSignal(bus_, kLogindName, kManagerInterface, "PrepareForSleep", kManagerPath, nullptr,
                             [this](const char*, const char*, GVariant* parameters) {
                                 // logind sends true before the machine sleeps and false after it
                                 // has woken, so one signal serves both events.
                                 const auto goingToSleep = booleanMessage(parameters);
                                 if (!goingToSleep) return;
                                 handler_(*goingToSleep ? SessionEvent::systemWillSleep : SessionEvent::systemDidWake);
                             });
    bus_.settle();
}

ScreenSaverEvents::ScreenSaverEvents(std::optional<std::string> busAddress) : bus_(G_BUS_TYPE_SESSION, busAddress) {}

// Subscribes to all the names at once instead of finding out which desktop is running; a service
// that isn't there simply sends nothing. No earlier state is compared, so each well-formed
// ActiveChanged reaches the handler.
void ScreenSaverEvents::watch(std::function<void(SessionEvent)> handler) {
    if (handler_) return;
    // Stored before the subscriptions are made, since their callbacks call it without checking
    // that it is set.
    handler_ = std::move(handler);
    struct Service {
        const char* name;
        const char* interface;
    };
    // GNOME keeps its own name; KDE, Xfce, Cinnamon and MATE answer to the freedesktop one.
    constexpr Service services[] = {{"org.freedesktop.ScreenSaver", "org.freedesktop.ScreenSaver"},
                                    {"org.gnome.ScreenSaver", "org.gnome.ScreenSaver"},
                                    {"org.mate.ScreenSaver", "org.mate.ScreenSaver"},
                                    {"org.cinnamon.ScreenSaver", "org.cinnamon.ScreenSaver"}};
    for (const auto& service : services)
        signals_.emplace_back(
            bus_, service.name, service.interface, "ActiveChanged", nullptr, nullptr,
            [this](const char*, const char*, GVariant* parameters) {
                const auto active = booleanMessage(parameters);
                if (!active) return;
                handler_(*active ? SessionEvent::screensaverStarted : SessionEvent::screensaverStopped);
            });
    bus_.settle();
}

}  // namespace vorlith::platform
