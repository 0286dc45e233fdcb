// The tray icon as panels use it: a watcher on the session bus that the running Vorlith
// registers its item with, and hosts that call the item as swaybar does (a click is a
// method call with the pointer's place) and as KDE Plasma does (the menu read over
// com.canonical.dbusmenu and drawn by the host).
#include "harness/Eventually.h"
#include "harness/ItemIDs.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"
#include "harness/WaylandUserSession.h"
#include "harness/WaylandVorlith.h"
#include "testing/FakeBusServices.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorlith::integration {
// Named: the test files of this folder share translation units.
namespace tray {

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

// The panel's side of a bus: a status-notifier watcher that items register with, and a
// host's connection that calls the registered item as panels do.
class Panel {
public:
    explicit Panel(testing::PrivateTestBus& bus) : watcher_(bus, "org.kde.StatusNotifierWatcher") {
        watcher_.addObject("/StatusNotifierWatcher", kWatcherInterface,
                           {{"IsStatusNotifierHostRegistered", g_variant_new_boolean(TRUE)},
                            {"RegisteredStatusNotifierItems", g_variant_new_strv(nullptr, 0)},
                            {"ProtocolVersion", g_variant_new_int32(0)}},
                           {{"RegisterStatusNotifierItem",
                             [this](GVariant* parameters) {
                                 const gchar* service = nullptr;
                                 g_variant_get(parameters, "(&s)", &service);
                                 std::lock_guard lock(mutex_);
                                 registered_.emplace_back(service);
                                 return g_variant_new("()");
                             }},
                            {"RegisterStatusNotifierHost", [](GVariant*) { return g_variant_new("()"); }}});
        GError* error = nullptr;
        host_ = g_dbus_connection_new_for_address_sync(
            bus.address().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        EXPECT_NE(host_, nullptr) << (error ? error->message : "");
        if (error) g_error_free(error);
    }
    ~Panel() {
        if (!host_) return;
        g_dbus_connection_close_sync(host_, nullptr, nullptr);
        g_object_unref(host_);
    }
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    bool isConnected() const { return host_ != nullptr; }
    // Waits for the first item to register, and calls it from then on.
    bool waitForItem() {
        if (!eventually([&] {
                std::lock_guard lock(mutex_);
                return !registered_.empty();
            }))
            return false;
        std::lock_guard lock(mutex_);
        item_ = registered_.front();
        return true;
    }

    std::unique_ptr<Answer> call(const char* path, const char* interface, const char* method, GVariant* parameters) {
        auto answer = std::make_unique<Answer>();
        GError* error = nullptr;
        answer->reply = g_dbus_connection_call_sync(host_, item_.c_str(), path, interface, method, parameters, nullptr,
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
    // The item's menu path, from its Menu property; empty when it has none.
    std::string menuPath() {
        GVariant* menuPath = itemProperty("Menu");
        if (!menuPath) return {};
        std::string path = g_variant_get_string(menuPath, nullptr);
        g_variant_unref(menuPath);
        return path;
    }

    struct Row {
        gint32 id = 0;
        // The label, or the type in brackets ("[separator]").
        std::string label;
    };
    // The menu's rows as GetLayout gives them; none when it fails (with the error recorded).
    std::vector<Row> menuRows(const std::string& path) {
        auto layout = call(path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        EXPECT_TRUE(layout->reply) << layout->error;
        std::vector<Row> rows;
        if (!layout->reply) return rows;
        guint32 revision = 0;
        GVariant* root = nullptr;
        g_variant_get(layout->reply, "(u@(ia{sv}av))", &revision, &root);
        GVariant* children = g_variant_get_child_value(root, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            Row row;
            GVariant* properties = nullptr;
            g_variant_get(child, "(i@a{sv}av)", &row.id, &properties, nullptr);
            const gchar* label = nullptr;
            const gchar* type = nullptr;
            if (g_variant_lookup(properties, "label", "&s", &label))
                row.label = label;
            else if (g_variant_lookup(properties, "type", "&s", &type))
                row.label = std::string("[") + type + "]";
            rows.push_back(row);
            g_variant_unref(properties);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(root);
        return rows;
    }

private:
    testing::FakeBusService watcher_;
    GDBusConnection* host_ = nullptr;
    std::mutex mutex_;
    std::vector<std::string> registered_;
    std::string item_;
};

class TrayIcon : public ::testing::Test {
protected:
    void SetUp() override {
        if (!VirtualScreen::isInstalled()) GTEST_SKIP() << "no Xvfb";
        ASSERT_TRUE(session.screen() && session.screen()->isRunning());
        if (!testing::PrivateTestBus::isAvailable()) GTEST_SKIP() << "no dbus-daemon";
        bus = std::make_unique<testing::PrivateTestBus>();
        panel = std::make_unique<Panel>(*bus);
        ASSERT_TRUE(panel->isConnected());
        // A library that holds something: the library window does not open by itself then.
        UserLibrary(session.vorlithData()).addStill(blueID, "Sea", 0x2080C0);
        app = std::make_unique<VorlithProcess>(session, Environment{{"DBUS_SESSION_BUS_ADDRESS", bus->address()}});
        ASSERT_TRUE(panel->waitForItem()) << "Vorlith registers its item with the watcher\n" << app->log();
    }

    void TearDown() override {
        app.reset();
        panel.reset();
        bus.reset();
    }

    VirtualScreen& screen() { return *session.screen(); }
    std::unique_ptr<Answer> callItem(const char* method, GVariant* parameters) {
        return panel->callItem(method, parameters);
    }
    GVariant* itemProperty(const char* name) { return panel->itemProperty(name); }
    bool libraryWindowShows() { return screen().waitForWindow("Library", 20s).has_value(); }

    UserSession session{{.screen = {.monitors = 1, .monitorWidth = 800, .height = 600}, .windowManager = true}};
    std::unique_ptr<testing::PrivateTestBus> bus;
    std::unique_ptr<Panel> panel;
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
    const std::string path = panel->menuPath();
    ASSERT_FALSE(path.empty());

    auto version = panel->call(path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "com.canonical.dbusmenu", "Version"));
    ASSERT_TRUE(version->reply) << version->error;
    auto shown = panel->call(path.c_str(), "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0));
    ASSERT_TRUE(shown->reply) << shown->error;

    const auto rows = panel->menuRows(path);
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[0].label, "Open Library");
    EXPECT_EQ(rows[1].label, "[separator]");
    EXPECT_EQ(rows.back().label, "Quit Vorlith");

    auto stale = panel->call(path.c_str(), "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", 9999, "clicked", g_variant_new_int32(0), 0u));
    EXPECT_FALSE(stale->reply) << "an id the layout does not hold is refused";
    auto clicked = panel->call(path.c_str(), "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", rows[0].id, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_TRUE(clicked->reply) << clicked->error;
    EXPECT_TRUE(libraryWindowShows()) << app->log();
}

// On sway, whose bar calls the item as above: every call of swaybar's and of a KDE-style
// host's is answered on the session's bus, and the right click, which a Wayland client
// cannot answer with a menu of its own at the pointer, opens the small Vorlith window that
// holds the menu's rows.
TEST(TrayIconOnWayland, EveryHostsCallIsAnsweredAndTheRightClickOpensTheWindowOfTheMenu) {
    WaylandUserSession session;
    VORLITH_REQUIRE_WAYLAND_SESSION(session);
    ASSERT_FALSE(session.busAddress().empty());
    testing::PrivateTestBus bus(session.busAddress());
    Panel panel(bus);
    ASSERT_TRUE(panel.isConnected());
    UserLibrary(session.vorlithData()).addStill(blueID, "Sea", 0x2080C0);
    WaylandVorlith app(session, "Vorlith.log");
    ASSERT_TRUE(panel.waitForItem()) << "Vorlith registers its item with the watcher\n" << app.log();
    auto titled = [&](const std::string& title) {
        return eventually([&] {
            for (const auto& shown : session.windowTitles())
                if (shown == title) return true;
            return false;
        });
    };

    // swaybar: the wheel, the middle and the right button, each with the pointer's place.
    auto scroll = panel.callItem("Scroll", g_variant_new("(is)", -1, "horizontal"));
    EXPECT_TRUE(scroll->reply) << scroll->error;
    auto middle = panel.callItem("SecondaryActivate", g_variant_new("(ii)", 700, 10));
    EXPECT_TRUE(middle->reply) << middle->error;
    auto right = panel.callItem("ContextMenu", g_variant_new("(ii)", 700, 10));
    ASSERT_TRUE(right->reply) << right->error;
    EXPECT_TRUE(titled("Vorlith")) << "the menu's window opens\n" << app.log();
    session.screenshot("tray-menu-window");

    // A KDE-style host: the menu's layout, its rows' properties, the events it sends.
    const std::string path = panel.menuPath();
    ASSERT_FALSE(path.empty());
    const auto rows = panel.menuRows(path);
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[0].label, "Open Library");
    struct Call {
        const char* method;
        GVariant* parameters;
    };
    const gint32 ids[] = {0, rows[0].id};
    for (const Call& call :
         {Call{"AboutToShow", g_variant_new("(i)", 0)},
          Call{"AboutToShowGroup",
               g_variant_new("(@ai)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids, 2, sizeof(gint32)))},
          Call{"GetGroupProperties",
               g_variant_new("(@ai@as)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids, 2, sizeof(gint32)),
                             g_variant_new_strv(nullptr, 0))},
          Call{"GetProperty", g_variant_new("(is)", rows[0].id, "label")},
          Call{"Event", g_variant_new("(isvu)", 0, "opened", g_variant_new_int32(0), 0u)},
          Call{"Event", g_variant_new("(isvu)", rows[0].id, "hovered", g_variant_new_int32(0), 0u)},
          Call{"Event", g_variant_new("(isvu)", 0, "closed", g_variant_new_int32(0), 0u)}}) {
        auto answer = panel.call(path.c_str(), "com.canonical.dbusmenu", call.method, call.parameters);
        EXPECT_TRUE(answer->reply) << call.method << ": " << answer->error;
    }
    // The left click, from swaybar, and the menu's first row clicked, from the other host,
    // both open the library.
    auto left = panel.callItem("Activate", g_variant_new("(ii)", 700, 10));
    EXPECT_TRUE(left->reply) << left->error;
    EXPECT_TRUE(titled("Vorlith Library")) << app.log();
    GVariantBuilder events;
    g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
    g_variant_builder_add(&events, "(isvu)", rows[0].id, "clicked", g_variant_new_int32(0), 0u);
    auto group = panel.call(path.c_str(), "com.canonical.dbusmenu", "EventGroup", g_variant_new("(a(isvu))", &events));
    ASSERT_TRUE(group->reply) << group->error;
    GVariant* errors = g_variant_get_child_value(group->reply, 0);
    EXPECT_EQ(g_variant_n_children(errors), 0u) << "every id of the layout is known";
    g_variant_unref(errors);
    for (const char* said :
         {"The tray host called SecondaryActivate at 700,10", "The tray host called ContextMenu at 700,10",
          "Showing the Vorlith window for the tray's menu", "The tray host called Activate at 700,10",
          "The tray host chose “Open Library” in the menu"})
        EXPECT_TRUE(app.logShows(said)) << said;
    EXPECT_EQ(app.quit(), 0);
}

}  // namespace tray
}  // namespace vorlith::integration
