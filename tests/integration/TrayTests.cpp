// The tray icon as panels use it: a watcher on the session bus that the running Vorlith
// registers its item with, and hosts that call the item as swaybar does (a click is a
// method call with the pointer's place) and as KDE Plasma does (the menu read over
// com.canonical.dbusmenu and drawn by the host).
#include "harness/Eventually.h"
#include "harness/ItemIDs.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"
#include "testing/FakeBusServices.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorlith::integration {
namespace {

constexpr const char* kWatcherInterface = R"(<interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
</interface>)";

// The outcome of one call: its reply, or the error's text.
struct Answer {
    GVariant* reply = nullptr;
    std::string error;
    ~Answer() {
        if (reply) g_variant_unref(reply);
    }
};

class TrayIcon : public ::testing::Test {
protected:
    void SetUp() override {
        if (!VirtualScreen::isInstalled()) GTEST_SKIP() << "no Xvfb";
        ASSERT_TRUE(session.screen() && session.screen()->isRunning());
        if (!testing::PrivateTestBus::isAvailable()) GTEST_SKIP() << "no dbus-daemon";
        bus = std::make_unique<testing::PrivateTestBus>();
        watcher = std::make_unique<testing::FakeBusService>(*bus, "org.kde.StatusNotifierWatcher");
        watcher->addObject("/StatusNotifierWatcher", kWatcherInterface,
                           {{"IsStatusNotifierHostRegistered", g_variant_new_boolean(TRUE)},
                            {"RegisteredStatusNotifierItems", g_variant_new_strv(nullptr, 0)},
                            {"ProtocolVersion", g_variant_new_int32(0)}},
                           {{"RegisterStatusNotifierItem",
                             [this](GVariant* parameters) {
                                 const gchar* service = nullptr;
                                 g_variant_get(parameters, "(&s)", &service);
                                 std::lock_guard lock(mutex);
                                 registered.emplace_back(service);
                                 return g_variant_new("()");
                             }},
                            {"RegisterStatusNotifierHost", [](GVariant*) { return g_variant_new("()"); }}});
        GError* error = nullptr;
        host = g_dbus_connection_new_for_address_sync(
            bus->address().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        ASSERT_NE(host, nullptr) << (error ? error->message : "");
        // A library that holds something: the library window does not open by itself then.
        UserLibrary(session.vorlithData()).addStill(blueID, "Sea", 0x2080C0);
        app = std::make_unique<VorlithProcess>(session, Environment{{"DBUS_SESSION_BUS_ADDRESS", bus->address()}});
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(mutex);
            return !registered.empty();
        })) << "Vorlith registers its item with the watcher\n"
            << app->log();
        std::lock_guard lock(mutex);
        item = registered.front();
    }

    void TearDown() override {
        app.reset();
        if (host) {
            g_dbus_connection_close_sync(host, nullptr, nullptr);
            g_object_unref(host);
        }
        watcher.reset();
        bus.reset();
    }

    VirtualScreen& screen() { return *session.screen(); }

    std::unique_ptr<Answer> call(const char* path, const char* interface, const char* method, GVariant* parameters) {
        auto answer = std::make_unique<Answer>();
        GError* error = nullptr;
        answer->reply = g_dbus_connection_call_sync(host, item.c_str(), path, interface, method, parameters, nullptr,
                                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &error);
        if (error) {
            answer->error = error->message;
            g_error_free(error);
        }
        return answer;
    }
    std::unique_ptr<Answer> callItem(const char* method, GVariant* parameters) {
        return call("/StatusNotifierItem", "org.kde.StatusNotifierItem", method, parameters);
    }
    // A property of the item, as hosts read them.
    GVariant* itemProperty(const char* name) {
        auto answer = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        EXPECT_TRUE(answer->reply) << name << ": " << answer->error;
        if (!answer->reply) return nullptr;
        GVariant* value = nullptr;
        g_variant_get(answer->reply, "(v)", &value);
        return value;
    }
    bool libraryWindowShows() { return screen().waitForWindow("Library", 20s).has_value(); }

    UserSession session{{.screen = {.monitors = 1, .monitorWidth = 800, .height = 600}, .windowManager = true}};
    std::unique_ptr<testing::PrivateTestBus> bus;
    std::unique_ptr<testing::FakeBusService> watcher;
    GDBusConnection* host = nullptr;
    std::mutex mutex;
    std::vector<std::string> registered;
    std::string item;
    std::unique_ptr<VorlithProcess> app;
};

TEST_F(TrayIcon, ShowsItselfWithTheIconAndMenuHostsRead) {
    for (XWindow shown : screen().windowsTitled("Vorlith"))
        EXPECT_FALSE(screen().isViewable(shown) && screen().frame(shown).width > 100)
            << "with a tray the small window stays closed";
    EXPECT_TRUE(screen().windowsTitled("Library").empty()) << "nor does the library open by itself";
    struct Text {
        const char* property;
        std::string expected;
    };
    for (const Text& text :
         {Text{"Id", "com.vorlith.Vorlith"}, Text{"Title", "Vorlith"}, Text{"Status", "Active"},
          Text{"Category", "ApplicationStatus"}, Text{"IconName", "vorlith-menubar"}, Text{"Menu", "/MenuBar"}}) {
        GVariant* value = itemProperty(text.property);
        ASSERT_TRUE(value);
        EXPECT_EQ(g_variant_get_string(value, nullptr), text.expected) << text.property;
        g_variant_unref(value);
    }
    GVariant* pixmaps = itemProperty("IconPixmap");
    ASSERT_TRUE(pixmaps);
    ASSERT_GE(g_variant_n_children(pixmaps), 1u);
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
    EXPECT_EQ(width, 22);
    EXPECT_EQ(height, 22);
    gsize size = 0;
    const auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    ASSERT_EQ(size, static_cast<gsize>(width * height * 4));
    int opaque = 0;
    for (gsize i = 0; i < size; i += 4) opaque += argb[i] == 0xFF;
    EXPECT_GT(opaque, 10) << "the picture is drawn, not blank";
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);
}

// swaybar: button 1 Activate, button 2 SecondaryActivate, the wheel Scroll, each with the
// pointer's place; before, the item answered "No such method" to all but Scroll.
TEST_F(TrayIcon, SwaybarsLeftMiddleAndWheelCallsAreAnsweredAndTheLeftClickOpensTheLibrary) {
    auto scroll = callItem("Scroll", g_variant_new("(is)", 1, "vertical"));
    EXPECT_TRUE(scroll->reply) << scroll->error;
    auto left = callItem("Activate", g_variant_new("(ii)", 700, 590));
    EXPECT_TRUE(left->reply) << left->error;
    EXPECT_TRUE(libraryWindowShows()) << "a left click opens what the menu's first command opens\n" << app->log();
    auto middle = callItem("SecondaryActivate", g_variant_new("(ii)", 700, 590));
    EXPECT_TRUE(middle->reply) << middle->error;
    auto unknown = callItem("Destroy", g_variant_new("(ii)", 0, 0));
    EXPECT_FALSE(unknown->reply) << "a method the protocol does not have is still refused";
}

// swaybar's right click: ContextMenu at the pointer; on X11 the menu pops up there, and its
// rows work.
TEST_F(TrayIcon, SwaybarsRightClickPopsTheMenuUpWhereThePointerIs) {
    auto right = callItem("ContextMenu", g_variant_new("(ii)", 300, 200));
    ASSERT_TRUE(right->reply) << right->error;
    std::vector<XWindow> menus;
    ASSERT_TRUE(eventually([&] { return (menus = screen().shownMenus()).size() == 1; }, 20s)) << app->log();
    const auto box = screen().frame(menus.front());
    EXPECT_NEAR(box.x, 300, 4);
    EXPECT_NEAR(box.y, 200, 4);
    // Drawn, before a person (or the picture) can read it.
    EXPECT_TRUE(eventually([&] { return screen().pixel(box.x + box.width / 2, box.y + 14) != 0; }));
    screen().screenshot("tray-menu");
    // The first row is "Open Library".
    screen().click(box.x + 30, box.y + 14);
    EXPECT_TRUE(libraryWindowShows()) << app->log();
    EXPECT_TRUE(eventually([&] { return screen().shownMenus().empty(); })) << "the menu closes";
}

// KDE Plasma (and GNOME's AppIndicator extension): the host reads the Menu property, asks
// for the layout, says it is about to show it and sends "clicked" for the chosen row.
TEST_F(TrayIcon, AKdeStyleHostDrawsTheMenuFromItsLayoutAndItsClickRunsTheRow) {
    GVariant* menuPath = itemProperty("Menu");
    ASSERT_TRUE(menuPath);
    const std::string path = g_variant_get_string(menuPath, nullptr);
    g_variant_unref(menuPath);

    auto version = call(path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", "com.canonical.dbusmenu", "Version"));
    ASSERT_TRUE(version->reply) << version->error;
    auto shown = call(path.c_str(), "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0));
    ASSERT_TRUE(shown->reply) << shown->error;

    auto layout = call(path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    ASSERT_TRUE(layout->reply) << layout->error;
    guint32 revision = 0;
    GVariant* root = nullptr;
    g_variant_get(layout->reply, "(u@(ia{sv}av))", &revision, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    std::vector<std::string> labels;
    std::vector<gint32> ids;
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant* properties = nullptr;
        g_variant_get(child, "(i@a{sv}av)", &id, &properties, nullptr);
        const gchar* label = nullptr;
        const gchar* type = nullptr;
        if (g_variant_lookup(properties, "label", "&s", &label))
            labels.emplace_back(label);
        else if (g_variant_lookup(properties, "type", "&s", &type))
            labels.emplace_back(std::string("[") + type + "]");
        ids.push_back(id);
        g_variant_unref(properties);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    ASSERT_GE(labels.size(), 4u);
    EXPECT_EQ(labels[0], "Open Library");
    EXPECT_EQ(labels[1], "[separator]");
    EXPECT_EQ(labels.back(), "Quit Vorlith");

    auto stale = call(path.c_str(), "com.canonical.dbusmenu", "Event",
                      g_variant_new("(isvu)", 9999, "clicked", g_variant_new_int32(0), 0u));
    EXPECT_FALSE(stale->reply) << "an id the layout does not hold is refused";
    auto clicked = call(path.c_str(), "com.canonical.dbusmenu", "Event",
                        g_variant_new("(isvu)", ids[0], "clicked", g_variant_new_int32(0), 0u));
    ASSERT_TRUE(clicked->reply) << clicked->error;
    EXPECT_TRUE(libraryWindowShows()) << app->log();
}

}  // namespace
}  // namespace vorlith::integration
