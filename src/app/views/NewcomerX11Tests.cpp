// A newcomer's first minutes, on real parts: an empty data folder, the application's own
// services on the private X server with two displays, the library window and the tray's
// fallback window. Files dropped on the library are imported by the real import service,
// assigned to the two displays from the displays panel, and show behind the desktop.
#include "app/shell/Application.h"
#include "app/shell/ApplicationEnvironment.h"
#include "app/views/GtkAppWindows.h"
#include "app/views/MenuBarItem.h"
#include "app/views/ViewsTestSupport.h"
#include "platform/i18n/Localization.h"
#include "platform/runtime/MainLoop.h"
#include "testing/GreyVideos.h"
#include "testing/TemporaryFolder.h"

#include <X11/extensions/Xrandr.h>

#include <gtest/gtest.h>

#include <fstream>

namespace vorlith {
namespace {

class NewcomerX11 : public platform::testing::GtkOnXvfbTest {
protected:
    void setMonitor(const char* name, int x, bool primary) {
        XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 0);
        monitor->name = XInternAtom(display, name, False);
        monitor->primary = primary;
        monitor->x = x;
        monitor->width = 640;
        monitor->height = 1024;
        monitor->mwidth = 160;
        monitor->mheight = 256;
        XRRSetMonitor(display, DefaultRootWindow(display), monitor);
        XRRFreeMonitors(monitor);
        XSync(display, False);
    }
    void TearDown() override {
        if (display) {
            XRRDeleteMonitor(display, DefaultRootWindow(display), XInternAtom(display, "VORLITH-LEFT", False));
            XRRDeleteMonitor(display, DefaultRootWindow(display), XInternAtom(display, "VORLITH-RIGHT", False));
            XSync(display, False);
        }
        Localization::setLanguage(std::nullopt);
        GtkOnXvfbTest::TearDown();
    }
    // The colour of the screen at (x, y), as 0xRRGGBB.
    unsigned long screenAt(int x, int y) {
        XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
        unsigned long value = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0;
        if (image) XDestroyImage(image);
        return value;
    }
    void shoot(GtkWindow* window, const std::string& name) {
        ASSERT_TRUE(testing::showAndDraw(window, display));
        XWindowAttributes attributes;
        ASSERT_TRUE(XGetWindowAttributes(display, testing::xidOf(window), &attributes));
        screenshot(testing::xidOf(window), attributes.width, attributes.height, name);
    }
};

TEST_F(NewcomerX11, DroppedFilesImportAndPlayBehindTheDesktopOfTheDisplaysChosenForThem) {
    Localization::setLanguage(Language::english);
    setMonitor("VORLITH-LEFT", 0, true);
    setMonitor("VORLITH-RIGHT", 640, false);

    testing::TemporaryFolder folder;
    // A red still and a grey video, as a newcomer's own files.
    const auto still = folder / "Red.png";
    {
        std::vector<std::uint8_t> rgba(64 * 48 * 4);
        for (std::size_t at = 0; at < rgba.size(); at += 4) {
            rgba[at] = 255;
            rgba[at + 3] = 255;
        }
        const auto png = platform::testing::encodePng(rgba, 64, 48);
        std::ofstream(still, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    const auto video = folder / "Grey.mp4";
    if (!testing::makeGreyVideo(video, {.seconds = 2})) GTEST_SKIP() << "ffmpeg cannot make the test video";

    AppPaths paths{folder / "Vorlith"};
    platform::MainLoop loop;
    ApplicationEnvironment environment(paths, loop, Windowing::available);
    Application application(paths, environment.modelEnvironment());
    AppModel& model = application.model();
    GtkAppWindows windows(model);
    application.launch();
    // The server's own whole-screen monitor is listed too; ours are the two halves.
    auto idNamed = [&](const std::string& name) {
        for (const auto& info : model.displays.get())
            if (info.name == name) return info.id;
        return std::string();
    };
    ASSERT_TRUE(testing::pumpUntil([&] { return !idNamed("VORLITH-RIGHT").empty(); }, display));
    const std::string left = idNamed("VORLITH-LEFT"), right = idNamed("VORLITH-RIGHT");
    auto displayWithID = [&](const std::string& id) {
        for (const auto& info : model.displays.get())
            if (info.id == id) return info;
        return DisplayInfo();
    };

    // No tray host on this bus: the fallback window is the way in.
    MenuBarItem menu(MenuBarContent(
                         model, [&] { windows.showLibrary(); }, [] {}),
                     MenuBarLabel(model.updateChecker()), MenuBarItem::Presentation::window, folder / "icons");
    shoot(menu.window(), "VorlithNewcomerMenu.en.png");
    for (std::size_t index = 0; index < menu.rows().size(); ++index)
        if (menu.rows()[index].title == "Open Library") gtk_button_clicked(GTK_BUTTON(menu.rowWidgets()[index]));
    LibraryWindow* library = windows.library();
    ASSERT_NE(library, nullptr);
    gtk_widget_hide(GTK_WIDGET(menu.window()));
    shoot(library->window(), "VorlithNewcomerEmpty.en.png");

    gchar* stillURI = g_filename_to_uri(still.c_str(), nullptr, nullptr);
    gchar* videoURI = g_filename_to_uri(video.c_str(), nullptr, nullptr);
    testing::dropURIs(library->wallpaperArea(), {stillURI, videoURI});
    g_free(stillURI);
    g_free(videoURI);
    // The drop lists both jobs at once; a finished one leaves the list a moment later, so
    // on a busy machine they may no longer be listed together once the bar is drawn.
    EXPECT_EQ(model.importer().jobs().size(), 2U);
    ASSERT_TRUE(testing::pumpUntil([&] { return library->showsJobsBar(); }, display));
    ASSERT_TRUE(testing::pumpUntilWithin([&] { return model.items->size() == 2; }, display, std::chrono::seconds(60)))
        << "the two files were not imported";

    std::optional<WallpaperItem> red, grey;
    for (const auto& item : model.items.get()) (item.kind == WallpaperKind::image ? red : grey) = item;
    ASSERT_TRUE(red && grey);
    EXPECT_EQ(grey->kind, WallpaperKind::video);

    // Chosen in the displays panel, one per display.
    ASSERT_TRUE(testing::pumpUntil([&] { return library->displayPanel().wallpaperChoice(right) != nullptr; }, display));
    gtk_combo_box_set_active_id(library->displayPanel().wallpaperChoice(left), red->id.toString().c_str());
    ASSERT_TRUE(testing::pumpUntil([&] { return library->displayPanel().wallpaperChoice(right) != nullptr; }, display));
    gtk_combo_box_set_active_id(library->displayPanel().wallpaperChoice(right), grey->id.toString().c_str());
    EXPECT_EQ(model.config(displayWithID(left)).wallpaperID, red->id);
    EXPECT_EQ(model.config(displayWithID(right)).wallpaperID, grey->id);
    // The import's finished rows leave the bar by themselves.
    ASSERT_TRUE(testing::pumpUntilWithin([&] { return !library->showsJobsBar(); }, display, std::chrono::seconds(60)));
    shoot(library->window(), "VorlithNewcomerLibrary.en.png");

    // Out of the way, the library shows what lies behind it: the desktop of each display.
    gtk_widget_hide(GTK_WIDGET(library->window()));
    EXPECT_TRUE(
        testing::pumpUntilWithin([&] { return screenAt(320, 512) == 0xFF0000; }, display, std::chrono::seconds(30)))
        << std::hex << screenAt(320, 512);
    EXPECT_TRUE(testing::pumpUntilWithin(
        [&] {
            const unsigned long colour = screenAt(960, 512);
            const int r = static_cast<int>(colour >> 16), g = static_cast<int>((colour >> 8) & 0xFF),
                      b = static_cast<int>(colour & 0xFF);
            return testing::greyIndex(static_cast<std::uint8_t>(r)) >= 0 && std::abs(r - g) <= 2 &&
                   std::abs(r - b) <= 2;
        },
        display, std::chrono::seconds(30)))
        << std::hex << screenAt(960, 512);
    XWindowAttributes root;
    XGetWindowAttributes(display, DefaultRootWindow(display), &root);
    screenshot(DefaultRootWindow(display), root.width, root.height, "VorlithNewcomerDesktop.png");

    application.requestQuit();
    ASSERT_TRUE(testing::pumpUntilWithin([&] { return application.hasTornDown(); }, display, std::chrono::seconds(60)));
}

}  // namespace
}  // namespace vorlith
