/*
 * Checks the revealer against a real `dbus-daemon` started for the test, so nothing touches the
 * user's own session bus. `PrivateBus` runs the daemon and, after `startFileManager`, also plays
 * the file manager, recording the URIs of incoming `ShowItems` calls. The revealer gets that bus's
 * address and a fallback that appends to a list instead of opening anything. Tests then compare
 * the two records: `shown` for what reached the file manager, `opened` for what fell back. Calls
 * and answers are delivered by the main context, so the bus tests run it before they look.
 */
#include "platform/system/FileRevealer.h"

#include "testing/MainContextRun.h"
#include "testing/TemporaryFolder.h"

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorlith::platform {
namespace {

using vorlith::testing::runMainContextUntil;

// Lets the bus tests skip themselves on a machine without the daemon. `g_free` accepts null, so
// the result needs no check before it is freed.
bool haveDaemon() {
    gchar* daemon = g_find_program_in_path("dbus-daemon");
    const bool found = daemon != nullptr;
    g_free(daemon);
    return found;
}

// A private bus, optionally with a file manager on it that records what it was asked to show.
class PrivateBus {
public:
    // The daemon has to be up before it has an address to hand out.
    PrivateBus() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
        g_test_dbus_up(bus_);
        address_ = g_test_dbus_get_bus_address(bus_);
    }
    // Undoes the setup in reverse, and copes with one that stopped halfway: each step that
    // `startFileManager` may not have reached is checked first. The object is unregistered while
    // its connection still exists, because the registration holds `this`, and the connection is
    // released before the daemon stops.
    ~PrivateBus() {
        if (fileManager_) {
            if (registration_) g_dbus_connection_unregister_object(fileManager_, registration_);
            g_object_unref(fileManager_);
        }
        if (introspection_) g_dbus_node_info_unref(introspection_);
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }

    // Returns false (and the reason in `failure`) when the file manager could not be set up.
    bool startFileManager() {
        static const char* xml =
            "<node><interface name='org.freedesktop.FileManager1'>"
            "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
            "</interface></node>";
        introspection_ = g_dbus_node_info_new_for_xml(xml, nullptr);
        GError* error = nullptr;
        // The file manager gets a connection of its own, apart from the revealer's, so a request
        // crosses the bus as it would between two programs.
        fileManager_ = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!fileManager_) return fail(error);
        static const GDBusInterfaceVTable vtable = {&PrivateBus::onCall, nullptr, nullptr, {}};
        // The object is registered before the name is requested below. In the other order a caller
        // could find the name owned and the object not yet there.
        registration_ =
            g_dbus_connection_register_object(fileManager_, "/org/freedesktop/FileManager1",
                                              introspection_->interfaces[0], &vtable, this, nullptr, &error);
        if (registration_ == 0) return fail(error);
        // Owning this name is what lets the daemon route the revealer's call here; without it the
        // call fails and the revealer falls back.
        GVariant* reply = g_dbus_connection_call_sync(fileManager_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", "org.freedesktop.FileManager1", 0U),
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!reply) return fail(error);
        g_variant_unref(reply);
        return true;
    }

    std::vector<std::vector<std::string>> shown;
    std::vector<std::string> startupIDs;
    std::string failure;

private:
    // Frees the error after keeping its text and returns false, so a setup step can end with
    // `return fail(error)`.
    bool fail(GError* error) {
        failure = error ? error->message : "unknown error";
        g_clear_error(&error);
        return false;
    }

    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<PrivateBus*>(data);
        if (std::string(method) == "ShowItems") {
            GVariantIter* uris = nullptr;
            const gchar* startup = nullptr;
            // `&s` lends a pointer into `parameters`, so the strings are copied into the vectors
            // below. The iterator for `as` is allocated and has to be freed.
            g_variant_get(parameters, "(as&s)", &uris, &startup);
            std::vector<std::string> items;
            const gchar* uri = nullptr;
            while (g_variant_iter_loop(uris, "&s", &uri)) items.emplace_back(uri);
            g_variant_iter_free(uris);
            // One entry per call, each with that call's URIs, so one call with two items and two
            // calls with one item look different to a test.
            self->shown.push_back(std::move(items));
            self->startupIDs.emplace_back(startup);
        }
        // The null value stands for an empty result. Answering matters even for a method that
        // returns nothing: an unanswered call would run into the caller's timeout and count there
        // as a failure.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    GTestDBus* bus_;
    std::string address_;
    GDBusConnection* fileManager_ = nullptr;
    GDBusNodeInfo* introspection_ = nullptr;
    guint registration_ = 0;
};

TEST(FileRevealer, FileURIsArePercentEncodedAndOnlyForAbsolutePaths) {
    // The space, `#` and `?` become %20, %23 and %3F. Left as they are, `#` and `?` would end the
    // path part of the URI and start a fragment or a query.
    EXPECT_EQ(FileManagerRevealer::fileURI("/data/My Wallpapers/a#1?.mp4"),
              "file:///data/My%20Wallpapers/a%231%3F.mp4");
    EXPECT_EQ(FileManagerRevealer::fileURI("/数据/壁纸"), "file:///%E6%95%B0%E6%8D%AE/%E5%A3%81%E7%BA%B8");
    EXPECT_EQ(FileManagerRevealer::fileURI("relative/file.mp4"), std::nullopt);
    EXPECT_EQ(FileManagerRevealer::fileURI(""), std::nullopt);
}

TEST(FileRevealer, AsksTheFileManagerToSelectTheItem) {
    if (!haveDaemon()) GTEST_SKIP() << "dbus-daemon is not installed";
    testing::TemporaryFolder folder;
    // Characters a shell or a URI would take apart reach the file manager as one item.
    const auto file = folder.write("a b;$(x)#.mp4", "x");
    PrivateBus bus;
    ASSERT_TRUE(bus.startFileManager()) << bus.failure;
    // Shared with the revealer's answer, which may come after the test has ended.
    auto opened = std::make_shared<std::vector<std::string>>();
    FileManagerRevealer revealer(bus.address(), [opened](const std::string& uri) { opened->push_back(uri); });

    revealer.reveal(file);
    // `reveal` has only sent the request by now; `onCall` records it when the main context runs.
    ASSERT_TRUE(runMainContextUntil([&] { return !bus.shown.empty(); }));
    EXPECT_EQ(bus.shown, (std::vector<std::vector<std::string>>{{*FileManagerRevealer::fileURI(file)}}));
    EXPECT_EQ(bus.startupIDs, std::vector<std::string>{""});
    EXPECT_TRUE(opened->empty());
}

TEST(FileRevealer, WithoutAFileManagerOpensTheFolderInstead) {
    if (!haveDaemon()) GTEST_SKIP() << "dbus-daemon is not installed";
    testing::TemporaryFolder folder;
    const auto file = folder.write("item/video.mp4", "x");
    PrivateBus bus;  // nobody owns the file manager's name
    // Shared with the revealer's answer, which may come after the test has ended.
    auto opened = std::make_shared<std::vector<std::string>>();
    FileManagerRevealer revealer(bus.address(), [opened](const std::string& uri) { opened->push_back(uri); });

    // A file: the folder holding it. A folder: the folder itself.
    revealer.reveal(file);
    // Waiting for the first fallback before the second request keeps the two entries in a known
    // order.
    ASSERT_TRUE(runMainContextUntil([&] { return opened->size() == 1; }));
    revealer.reveal(folder / "item");
    ASSERT_TRUE(runMainContextUntil([&] { return opened->size() == 2; }));
    const auto itemFolder = *FileManagerRevealer::fileURI(folder / "item");
    // Both entries are the same URI: the folder above item/video.mp4 is item, and item itself is
    // already a folder.
    EXPECT_EQ(*opened, (std::vector<std::string>{itemFolder, itemFolder}));
}

TEST(FileRevealer, AnUnreachableBusOpensTheFolderAtOnceAndARelativePathNothing) {
    testing::TemporaryFolder folder;
    // Shared with the revealer's answer, which may come after the test has ended.
    auto opened = std::make_shared<std::vector<std::string>>();
    FileManagerRevealer revealer("unix:path=/nonexistent/vorlith-bus",
                                 [opened](const std::string& uri) { opened->push_back(uri); });
    // No main context is run in this test. The connection attempt fails inside `reveal`, which
    // then calls the fallback before it returns. The relative path adds nothing, so exactly one
    // entry is left.
    revealer.reveal(folder.path());
    revealer.reveal("relative/video.mp4");
    EXPECT_EQ(*opened, std::vector<std::string>{*FileManagerRevealer::fileURI(folder.path())});
}

}  // namespace
}  // namespace vorlith::platform
