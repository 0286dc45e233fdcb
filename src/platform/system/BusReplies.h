#pragma once

#include <gio/gio.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vorlith::platform {

// What we read from the services on the buses (UPower, power profiles, logind, the screen
// savers, notifications, the tray's watcher, Xfconf), each message or reply read by one
// function that checks its shape first and gives nothing for any other. Another process
// writes these: they are fuzzed (fuzz/BusRepliesFuzz.cpp). None takes ownership.

// A PropertiesChanged signal "(sa{sv}as)": the changed value of `key`, when it is there
// and of the type asked for.
std::optional<bool> changedBoolean(GVariant* propertiesChanged, const char* key);
std::optional<std::string> changedText(GVariant* propertiesChanged, const char* key);
std::optional<std::uint64_t> changedUnsigned(GVariant* propertiesChanged, const char* key);

// NameOwnerChanged "(sss)": the name's new owner, empty when the name went.
std::optional<std::string> newNameOwner(GVariant* message);
// A signal of one boolean "(b)" (PrepareForSleep, ActiveChanged).
std::optional<bool> booleanMessage(GVariant* message);
// A reply of one object path "(o)".
std::optional<std::string> objectPathReply(GVariant* reply);
// logind's User.Display "(so)": the session's path; none for "no session" (the root path).
std::optional<std::string> displaySessionPath(GVariant* value);

// A logind session's properties, from Properties.GetAll "(a{sv})".
struct LogindSessionProperties {
    std::optional<bool> lockedHint;
    std::optional<bool> active;
    std::optional<bool> idleHint;
    std::optional<std::uint64_t> idleSinceHintMonotonic;
};
std::optional<LogindSessionProperties> logindSessionProperties(GVariant* reply);

// org.freedesktop.Notifications: ActionInvoked "(us)", NotificationClosed "(uu)" (its id)
// and Notify's reply "(u)".
struct NotificationAction {
    std::uint32_t id = 0;
    std::string action;
};
std::optional<NotificationAction> notificationAction(GVariant* message);
std::optional<std::uint32_t> closedNotification(GVariant* message);
std::optional<std::uint32_t> notificationID(GVariant* reply);

// Properties.Get's reply "(v)" holding a boolean (the tray watcher's
// IsStatusNotifierHostRegistered).
std::optional<bool> booleanPropertyReply(GVariant* reply);

// Xfconf's values, as GetProperty gives them inside its "(v)": a number (int32 or uint32),
// an absolute path, a colour of four doubles ("av").
std::optional<int> xfconfInteger(GVariant* value);
std::optional<std::filesystem::path> xfconfAbsolutePath(GVariant* value);
std::optional<std::array<double, 4>> xfconfColour(GVariant* value);

}  // namespace vorlith::platform
