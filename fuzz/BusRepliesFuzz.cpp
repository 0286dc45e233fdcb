// Feeds arbitrary bytes to the readers of what the services on the buses send us (UPower,
// power profiles, logind, the screen savers, notifications, the tray's watcher, Xfconf), as
// the serialised GVariant of each shape they read, and of the shapes they must refuse. The
// first byte picks the shape; the rest is the message as the bus would hand it over
// (untrusted, so GLib checks it as it reads). What a reader gives back is of its kind.
#include "platform/system/BusReplies.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlith::platform;
    if (size == 0) return 0;
    static const char* const shapes[] = {"(sa{sv}as)", "(sss)", "(b)", "(o)",  "(so)", "(a{sv})", "(us)",
                                         "(uu)",       "(u)",   "(v)", "i",    "u",    "s",       "av",
                                         "v",          "a{sv}", "(s)", "(ss)", "ay",   "(bs)"};
    const char* shape = shapes[data[0] % std::size(shapes)];
    GBytes* bytes = g_bytes_new(data + 1, size - 1);
    GVariant* message = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(shape), bytes, FALSE));
    g_bytes_unref(bytes);

    for (const char* key : {"OnBattery", "ActiveProfile", "LockedHint", "IdleSinceHintMonotonic"}) {
        (void)changedBoolean(message, key);
        (void)changedText(message, key);
        (void)changedUnsigned(message, key);
    }
    (void)newNameOwner(message);
    (void)booleanMessage(message);
    if (auto path = objectPathReply(message); path && !g_variant_is_object_path(path->c_str())) std::abort();
    if (auto path = displaySessionPath(message); path && (*path == "/" || !g_variant_is_object_path(path->c_str())))
        std::abort();
    (void)logindSessionProperties(message);
    (void)notificationAction(message);
    (void)closedNotification(message);
    (void)notificationID(message);
    (void)booleanPropertyReply(message);
    (void)xfconfInteger(message);
    if (auto path = xfconfAbsolutePath(message); path && !path->is_absolute()) std::abort();
    (void)xfconfColour(message);
    g_variant_unref(message);
    return 0;
}
