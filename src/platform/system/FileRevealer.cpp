/*
 * Shows a path in the file manager through a D-Bus call, with opening a folder as the fallback.
 * `reveal` turns the path into two URIs, one for the item and one for the folder to fall back on,
 * then asks `Impl::bus` for a connection. Without one it opens the folder before it returns. With
 * one it sends `ShowItems` and hands a `PendingShow` to GLib, whose `finished` opens the folder if
 * the call fails.
 */
#include "platform/system/FileRevealer.h"

#include "platform/base/BuildInfo.h"
#include "platform/log/Logger.h"

#include <gio/gio.h>

#include <string>
#include <system_error>
#include <utility>

namespace vorlith::platform {

namespace {

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr const char* kFileManagerInterface = "org.freedesktop.FileManager1";

const Logger& revealLog() {
    static const Logger logger(buildinfo::bundleIdentifier, "System");
    return logger;
}

// Takes ownership of `error`: the text is copied out before the error is freed, so the caller must
// not use the pointer afterwards. A null error gives "unknown error".
std::string takeMessage(GError* error) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return message;
}

void openWithDefaultHandler(const std::string& folderURI) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(folderURI.c_str(), nullptr, &error)) {
        revealLog().error("Can't open {}: {}", folderURI, takeMessage(error));
    }
}

// What to open when the file manager cannot select the item: a folder itself, else the
// folder that holds the file.
std::filesystem::path folderToOpen(const std::filesystem::path& path) {
    // With an `error_code` a missing or unreadable item counts as "not a directory" instead of
    // throwing, so a deleted /data/a.mp4 still leads to /data.
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) return path;
    return path.parent_path();
}

// Travels with one asynchronous call; the revealer may be gone when the answer comes.
struct PendingShow {
    // Held by value, so `finished` needs nothing from the revealer or its `Impl`.
    FileManagerRevealer::OpenFolder openFolder;
    std::string folderURI;

    static void finished(GObject* source, GAsyncResult* result, gpointer data) noexcept {
        // Owns the block that `reveal` allocated with `new`, so both the reply path and the error
        // path free it.
        std::unique_ptr<PendingShow> pending(static_cast<PendingShow*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
            g_variant_unref(reply);
            return;
        }
        revealLog().notice("The file manager did not show the item ({}); opening its folder", takeMessage(error));
        pending->openFolder(pending->folderURI);
    }
};

}  // namespace

struct FileManagerRevealer::Impl {
    std::optional<std::string> busAddress;
    OpenFolder openFolder;
    GDBusConnection* connection = nullptr;
    bool connectionFailed = false;

    // The bus, connected on first use; none when it cannot be reached (asked once).
    GDBusConnection* bus() {
        // After a failed attempt `connection` is still null, so later calls return null from here
        // without a second connection attempt or log line.
        if (connection || connectionFailed) return connection;
        GError* error = nullptr;
        if (busAddress) {
            connection = g_dbus_connection_new_for_address_sync(
                busAddress->c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
        } else {
            connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        }
        if (!connection) {
            connectionFailed = true;
            revealLog().notice("No session bus to ask the file manager: {}", takeMessage(error));
        }
        return connection;
    }
};

FileManagerRevealer::FileManagerRevealer() : impl_(std::make_unique<Impl>()) {
    impl_->openFolder = openWithDefaultHandler;
}

FileManagerRevealer::FileManagerRevealer(std::string busAddress, OpenFolder openFolder)
    : impl_(std::make_unique<Impl>()) {
    impl_->busAddress = std::move(busAddress);
    impl_->openFolder = std::move(openFolder);
}

FileManagerRevealer::~FileManagerRevealer() {
    // Both ways of connecting give the caller a reference, so one unref fits either of them.
    if (impl_->connection) g_object_unref(impl_->connection);
}

std::optional<std::string> FileManagerRevealer::fileURI(const std::filesystem::path& path) {
    if (!path.is_absolute()) return std::nullopt;
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) {
        g_clear_error(&error);
        return std::nullopt;
    }
    std::string text = uri;
    g_free(uri);
    return text;
}

void FileManagerRevealer::reveal(const std::filesystem::path& path) {
    const auto itemURI = fileURI(path);
    const auto folderURI = fileURI(folderToOpen(path));
    // A relative path ends here: it has no item URI, so neither the bus nor the fallback is tried.
    if (!itemURI || !folderURI) {
        revealLog().error("Can't show {}: not an absolute path", path.string());
        return;
    }
    GDBusConnection* connection = impl_->bus();
    if (!connection) {
        impl_->openFolder(*folderURI);
        return;
    }
    // `^as` reads a null-terminated array of C strings, hence the closing nullptr. The variant
    // copies the strings, so `itemURI` may go away while the call is still under way.
    const gchar* uris[] = {itemURI->c_str(), nullptr};
    auto* pending = new PendingShow{impl_->openFolder, *folderURI};
    // A timeout of -1 means GLib's default, so a file manager that never replies also ends in
    // `finished` with an error.
    g_dbus_connection_call(connection, kFileManagerName, kFileManagerPath, kFileManagerInterface, "ShowItems",
                           g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           &PendingShow::finished, pending);
}

}  // namespace vorlith::platform
