/*
 * Runs the Xfce backend against a private D-Bus daemon, so the user's own desktop settings are not
 * involved. A small fake of the xfconf service keeps the properties in a table, which a test can
 * fill beforehand and print afterwards to see exactly what the backend wrote. One test takes a
 * picture through set and restore on one workspace and looks at a second one; the other leaves the
 * fake out, so that calls reach a bus where nobody answers.
 */
#include "platform/desktop/XfconfDesktopImageBackend.h"

#include "platform/desktop/DesktopImagePlacement.h"
#include "testing/FakeBusServices.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <mutex>

namespace vorlith::platform {
namespace {

// The argument types have to match what the backend sends: two strings for a read, and two strings
// and a variant for a write.
constexpr const char* xfconfInterface = R"(<interface name="org.xfce.Xfconf">
  <method name="GetProperty"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="v" direction="out"/></method>
  <method name="SetProperty"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="v" direction="in"/></method>
</interface>)";

// The xfconf daemon's two calls over a table of properties; unset ones are an error, as
// the daemon answers them.
class FakeXfconf {
public:
    // Both handlers capture `this`, so the fake has to stay at one address while the service can
    // call them.
    explicit FakeXfconf(::vorlith::testing::PrivateTestBus& bus) : service_(bus, "org.xfce.Xfconf") {
        service_.addObject("/org/xfce/Xfconf", xfconfInterface, {},
                           {{"GetProperty",
                             [this](GVariant* parameters) -> GVariant* {
                                 // "&s" borrows the strings from `parameters`, so they are not
                                 // freed and are valid only as long as it is.
                                 const gchar* channel = nullptr;
                                 const gchar* property = nullptr;
                                 g_variant_get(parameters, "(&s&s)", &channel, &property);
                                 std::lock_guard lock(mutex_);
                                 // The channel and the property are joined without a separator,
                                 // because the property already begins with a slash:
                                 // "xfce4-desktop" and "/backdrop/…" become
                                 // "xfce4-desktop/backdrop/…".
                                 auto found = values_.find(std::string(channel) + property);
                                 if (found == values_.end()) return nullptr;
                                 // The reply takes a reference of its own; the one in the table
                                 // stays for later reads.
                                 return g_variant_new("(v)", found->second);
                             }},
                            {"SetProperty", [this](GVariant* parameters) -> GVariant* {
                                 const gchar* channel = nullptr;
                                 const gchar* property = nullptr;
                                 GVariant* value = nullptr;
                                 g_variant_get(parameters, "(&s&sv)", &channel, &property, &value);
                                 set(std::string(channel) + property, value);
                                 // "v" handed out a new reference and set() took another for the
                                 // table, so this one has to go.
                                 g_variant_unref(value);
                                 return g_variant_new("()");
                             }}});
    }
    // The table holds one reference to each value, given up here.
    ~FakeXfconf() {
        for (auto& [key, value] : values_) g_variant_unref(value);
    }
    // Used by the SetProperty handler and directly by the tests. g_variant_ref_sink covers both:
    // it takes over a floating value fresh from g_variant_new_… and adds a reference to one that
    // somebody already owns.
    void set(const std::string& key, GVariant* value) {
        std::lock_guard lock(mutex_);
        auto& slot = values_[key];
        // A key seen for the first time starts with a null slot, which must not be unreferenced.
        if (slot) g_variant_unref(slot);
        slot = g_variant_ref_sink(value);
    }
    std::string text(const std::string& key) {
        std::lock_guard lock(mutex_);
        auto found = values_.find(key);
        if (found == values_.end()) return "(unset)";
        // FALSE leaves out type annotations, so an int32 of 5 prints as plain "5".
        gchar* printed = g_variant_print(found->second, FALSE);
        std::string result(printed);
        g_free(printed);
        return result;
    }

private:
    ::vorlith::testing::FakeBusService service_;
    // Guards values_: the backend's calls block the test's thread until they are answered, so the
    // handlers run on another one, while the test uses set() and text() from its own.
    std::mutex mutex_;
    std::map<std::string, GVariant*> values_;
};

// Plays a user whose picture is tiled, a style that only the raw option can carry, and checks that
// it survives being replaced and restored.
TEST(XfconfDesktopImageBackendTest, SetsEachMonitorAndWorkspaceAndGivesTheUsersOwnBack) {
    if (!::vorlith::testing::PrivateTestBus::isAvailable()) GTEST_SKIP() << "dbus-daemon is not installed";
    ::vorlith::testing::PrivateTestBus bus;
    FakeXfconf xfconf(bus);
    ::vorlith::testing::TemporaryFolder folder;
    // Captured by reference below, so changing it acts as the user switching workspaces between
    // two calls.
    int workspace = 1;
    auto backend = XfconfDesktopImageBackend::open({.busAddress = bus.address(),
                                                    .hasScreen = [](std::uint32_t number) { return number != 9; },
                                                    .currentWorkspace = [&] { return workspace; }});
    ASSERT_TRUE(backend);
    const DesktopDisplay display{"A", 1, "HDMI-1"};
    const std::string base = "xfce4-desktop/backdrop/screen0/monitorHDMI-1/workspace1/";
    // A single letter is enough, since the backend checks that the file exists but does not decode
    // it.
    const auto own = folder.write("own.png", "x");
    xfconf.set(base + "last-image", g_variant_new_string(own.c_str()));
    xfconf.set(base + "image-style", g_variant_new_int32(2));  // tiled: no portable form

    // Both reads have to come before the set, which overwrites the properties they look at.
    const auto original = backend->desktopImageURL(display);
    const auto originalOptions = backend->desktopImageOptions(display);
    ASSERT_EQ(original, own);

    const auto still = folder.write("A-0123abcd.jpg", "x");
    backend->setDesktopImageURL(still, display,
                                {{desktopImageScalingKey, std::uint64_t{3}},
                                 {desktopImageAllowClippingKey, true},
                                 {desktopImageFillColorKey, DesktopColor{0, 0, 0, 1}}});
    EXPECT_EQ(backend->desktopImageURL(display), still);
    // Scaling 3 with clipping allowed is the zoom placement, which is written as style 5.
    EXPECT_EQ(xfconf.text(base + "image-style"), "5");
    EXPECT_EQ(xfconf.text(base + "rgba1"), "[<0.0>, <0.0>, <0.0>, <1.0>]");
    EXPECT_EQ(fillColorOption(backend->desktopImageOptions(display)), (DesktopColor{0, 0, 0, 1}));

    // Another workspace has a picture of its own.
    workspace = 2;
    // Nothing was stored under workspace2, so the fake answers with an error and the backend
    // reports no picture.
    EXPECT_FALSE(backend->desktopImageURL(display));
    workspace = 1;

    backend->setDesktopImageURL(*original, display, originalOptions);
    EXPECT_EQ(backend->desktopImageURL(display), own);
    // The options read at the start hold "2" as the raw style, and that overrides the placement
    // worked out from them.
    EXPECT_EQ(xfconf.text(base + "image-style"), "2");
}

TEST(XfconfDesktopImageBackendTest, RefusesMissingScreensPicturesAndDaemons) {
    if (!::vorlith::testing::PrivateTestBus::isAvailable()) GTEST_SKIP() << "dbus-daemon is not installed";
    ::vorlith::testing::PrivateTestBus bus;
    ::vorlith::testing::TemporaryFolder folder;
    // No workspace callback is given, so the paths fall back to workspace 0.
    auto backend = XfconfDesktopImageBackend::open(
        {.busAddress = bus.address(), .hasScreen = [](std::uint32_t number) { return number != 9; }});
    ASSERT_TRUE(backend);
    const auto picture = folder.write("a.jpg", "x");
    const DesktopDisplay unplugged{"Z", 9, "DP-9"};
    EXPECT_FALSE(backend->desktopImageURL(unplugged));
    EXPECT_THROW(backend->setDesktopImageURL(picture, unplugged, {}), DisplayNotFound);
    // The file check comes before the first bus call, so this refusal does not depend on the
    // missing daemon.
    EXPECT_THROW(backend->setDesktopImageURL(folder / "missing.jpg", {"A", 1, "HDMI-1"}, {}), DesktopImageError);
    // No xfconf daemon on the bus: nothing to read, and a set is refused.
    EXPECT_FALSE(backend->desktopImageURL({"A", 1, "HDMI-1"}));
    // Screen and file both pass here, so the error comes from the first SetProperty call, which
    // gets no reply.
    EXPECT_THROW(backend->setDesktopImageURL(picture, {"A", 1, "HDMI-1"}, {}), DesktopImageError);
}

}  // namespace
}  // namespace vorlith::platform
