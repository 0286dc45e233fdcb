#include "platform/system/LogindSession.h"

#include <time.h>
#include <unistd.h>

namespace vorlith::platform {
namespace {

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

std::string takeObjectPath(GVariant* reply) {
    if (!reply) return {};
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    std::string result = path ? path : "";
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
    return "unknown";
}

LogindSession::LogindSession(std::optional<std::string> busAddress) : bus_(G_BUS_TYPE_SYSTEM, busAddress) {
    if (!bus_) return;
    // A process started outside any session (a user service, say) belongs to the user's
    // graphical session.
    path_ = takeObjectPath(bus_.call(kLogindName, kManagerPath, kManagerInterface, "GetSessionByPID",
                                     g_variant_new("(u)", static_cast<guint32>(::getpid())), G_VARIANT_TYPE("(o)")));
    if (path_.empty()) {
        const std::string user =
            takeObjectPath(bus_.call(kLogindName, kManagerPath, kManagerInterface, "GetUser",
                                     g_variant_new("(u)", static_cast<guint32>(::getuid())), G_VARIANT_TYPE("(o)")));
        if (!user.empty()) {
            GVariant* display = bus_.property(kLogindName, user.c_str(), "org.freedesktop.login1.User", "Display",
                                              G_VARIANT_TYPE("(so)"));
            if (display) {
                const gchar* path = nullptr;
                g_variant_get(display, "(&s&o)", nullptr, &path);
                // logind names "no session" with the root path.
                if (path && std::string(path) != "/") path_ = path;
                g_variant_unref(display);
            }
        }
    }
    readProperties();
}

LogindSession::~LogindSession() = default;

void LogindSession::readProperties() {
    if (path_.empty()) return;
    GVariant* all = bus_.call(kLogindName, path_.c_str(), kPropertiesInterface, "GetAll",
                              g_variant_new("(s)", kSessionInterface), G_VARIANT_TYPE("(a{sv})"));
    if (!all) return;
    GVariant* properties = g_variant_get_child_value(all, 0);
    locked_ = takeBoolean(changedProperty(properties, "LockedHint"));
    active_ = takeBoolean(changedProperty(properties, "Active"));
    idleHint_ = takeBoolean(changedProperty(properties, "IdleHint"));
    idleSince_ = takeUnsigned(changedProperty(properties, "IdleSinceHintMonotonic"));
    g_variant_unref(properties);
    g_variant_unref(all);
}

std::optional<SessionState> LogindSession::current() {
    readProperties();
    if (!locked_ && !active_) return std::nullopt;
    return SessionState{.onConsole = active_, .screenLocked = locked_};
}

std::optional<double> LogindSession::secondsIdle() {
    // Followed through the signal once watching; read directly before that.
    if (!handler_) readProperties();
    if (!idleHint_) return std::nullopt;
    if (!*idleHint_ || !idleSince_) return 0.0;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double nowMicroseconds = static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
    return std::max(0.0, (nowMicroseconds - static_cast<double>(*idleSince_)) / 1e6);
}

void LogindSession::watch(std::function<void(SessionEvent)> handler) {
    if (handler_ || path_.empty()) return;
    handler_ = std::move(handler);
    sessionSignal_ =
        BusSignal(bus_, kLogindName, kPropertiesInterface, "PropertiesChanged", path_.c_str(), kSessionInterface,
                  [this](const char*, const char*, GVariant* parameters) {
                      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
                      GVariant* changed = g_variant_get_child_value(parameters, 1);
                      auto locked = takeBoolean(changedProperty(changed, "LockedHint"));
                      auto active = takeBoolean(changedProperty(changed, "Active"));
                      if (auto idle = takeBoolean(changedProperty(changed, "IdleHint"))) idleHint_ = idle;
                      if (auto since = takeUnsigned(changedProperty(changed, "IdleSinceHintMonotonic")))
                          idleSince_ = since;
                      g_variant_unref(changed);
                      // Copies: a handler may end the watch, and this object with it.
                      auto deliver = handler_;
                      if (active && active != active_) {
                          active_ = active;
                          deliver(*active ? SessionEvent::sessionBecameActive : SessionEvent::sessionResigned);
                      }
                      if (locked && locked != locked_) {
                          locked_ = locked;
                          deliver(*locked ? SessionEvent::screenLocked : SessionEvent::screenUnlocked);
                      }
                  });
    sleepSignal_ = BusSignal(bus_, kLogindName, kManagerInterface, "PrepareForSleep", kManagerPath, nullptr,
                             [this](const char*, const char*, GVariant* parameters) {
                                 if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
                                 gboolean goingToSleep = FALSE;
                                 g_variant_get(parameters, "(b)", &goingToSleep);
                                 handler_(goingToSleep ? SessionEvent::systemWillSleep : SessionEvent::systemDidWake);
                             });
    bus_.settle();
}

ScreenSaverEvents::ScreenSaverEvents(std::optional<std::string> busAddress) : bus_(G_BUS_TYPE_SESSION, busAddress) {}

void ScreenSaverEvents::watch(std::function<void(SessionEvent)> handler) {
    if (handler_) return;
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
                if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
                gboolean active = FALSE;
                g_variant_get(parameters, "(b)", &active);
                handler_(active ? SessionEvent::screensaverStarted : SessionEvent::screensaverStopped);
            });
    bus_.settle();
}

}  // namespace vorlith::platform
