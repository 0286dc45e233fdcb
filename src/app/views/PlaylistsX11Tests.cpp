// A playlist made the way a person makes one, on the real application and the private X
// server: three stills imported by dropping them on the library, a new playlist filled
// from the add sheet, reordered by dragging a tile onto another, set to a one-minute
// shuffle and put on the display from the sidebar's menu. The display card then tells when
// it switches, and the desktop changes colour when that minute has passed. The application
// runs on a clock of the test's, which follows real time and which the test moves on to the
// switch.
#include "app/shell/Application.h"
#include "app/shell/ApplicationEnvironment.h"
#include "app/views/GtkAppWindows.h"
#include "app/views/ViewsTestSupport.h"
#include "platform/i18n/Localization.h"
#include "testing/ManualLoop.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vorlith {
namespace {

class PlaylistsX11 : public platform::testing::GtkOnXvfbTest {
protected:
    void TearDown() override {
        Localization::setLanguage(std::nullopt);
        GtkOnXvfbTest::TearDown();
    }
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
    // A one-colour PNG standing for a person's photo.
    static void writeStill(const std::filesystem::path& file, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        std::vector<std::uint8_t> rgba(64 * 36 * 4);
        for (std::size_t at = 0; at < rgba.size(); at += 4) {
            rgba[at] = r;
            rgba[at + 1] = g;
            rgba[at + 2] = b;
            rgba[at + 3] = 255;
        }
        const auto png = platform::testing::encodePng(rgba, 64, 36);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    // A click on `widget` as GTK delivers it to the widget's handlers.
    static void click(GtkWidget* widget) {
        GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
        event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
        event->button.button = GDK_BUTTON_PRIMARY;
        event->button.send_event = TRUE;
        gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
        gtk_widget_event(widget, event);
        gdk_event_free(event);
    }
    // Drops `text` on `target` as a drag between tiles delivers it.
    static void dropText(GtkWidget* target, const std::string& text) {
        GtkClipboard* clipboard = gtk_clipboard_get(gdk_atom_intern_static_string("VORLITH_TEST_TEXT_DROP"));
        gtk_clipboard_set_text(clipboard, text.c_str(), -1);
        GtkSelectionData* data =
            gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string("UTF8_STRING"));
        ASSERT_NE(data, nullptr);
        g_signal_emit_by_name(target, "drag-data-received", nullptr, 10, 10, data, 0U, GDK_CURRENT_TIME);
        gtk_selection_data_free(data);
        gtk_clipboard_clear(clipboard);
    }
    static std::string textOf(GtkWidget* widget) {
        std::string joined;
        for (const auto& text : testing::textsOf(widget)) joined += text + "\n";
        return joined;
    }
};

TEST_F(PlaylistsX11, APlaylistMadeFromTheAddSheetRotatesOnTheDisplayWithinItsInterval) {
    Localization::setLanguage(Language::english);
    testing::TemporaryFolder folder;
    const std::map<std::string, unsigned long> colours = {{"Red", 0xFF0000}, {"Green", 0x00FF00}, {"Blue", 0x0000FF}};
    std::vector<std::string> uris;
    for (const auto& [name, colour] : colours) {
        const auto file = folder / (name + ".png");
        writeStill(file, colour >> 16, (colour >> 8) & 0xFF, colour & 0xFF);
        gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
        uris.emplace_back(uri);
        g_free(uri);
    }

    AppPaths paths{folder / "Vorlith"};
    // The application's tasks run as GTK's loop turns; its clock keeps up with real time at
    // each turn, and moves ahead when the test says so.
    testing::ManualLoop loop;
    auto lastTurn = std::chrono::steady_clock::now();
    const auto turn = [&] {
        const auto now = std::chrono::steady_clock::now();
        loop.advance(now - lastTurn);
        lastTurn = now;
        loop.runUntilIdle();
    };
    const auto pumpUntil = [&](const std::function<bool()>& done, Display* shown) {
        return testing::pumpUntil(
            [&] {
                turn();
                return done();
            },
            shown);
    };
    const auto pumpUntilWithin = [&](const std::function<bool()>& done, Display* shown, std::chrono::seconds limit) {
        return testing::pumpUntilWithin(
            [&] {
                turn();
                return done();
            },
            shown, limit);
    };
    ApplicationEnvironment environment(paths, loop, Windowing::available);
    Application application(paths, environment.modelEnvironment());
    AppModel& model = application.model();
    GtkAppWindows windows(model);
    application.launch();
    ASSERT_TRUE(pumpUntil([&] { return !model.displays->empty(); }, display));
    const DisplayInfo screen = model.displays->front();
    windows.showLibrary();
    LibraryWindow* library = windows.library();
    ASSERT_NE(library, nullptr);
    testing::dropURIs(library->wallpaperArea(), uris);
    ASSERT_TRUE(pumpUntilWithin([&] { return model.items->size() == 3; }, display, std::chrono::seconds(60)))
        << "the stills were not imported";
    std::map<std::string, Uuid> ids;
    for (const auto& item : model.items.get()) ids[item.name] = item.id;

    // The playlists page, empty, makes its first playlist.
    gtk_stack_set_visible_child_name(library->pages(), "playlists");
    PlaylistsPage& page = library->playlistsPage();
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_is_visible(page.emptyState()); }, display));
    gtk_button_clicked(GTK_BUTTON(testing::findNamed(page.emptyState(), "playlists-empty-create")));
    ASSERT_TRUE(pumpUntil([&] { return page.editor() != nullptr; }, display));
    const Uuid playlistID = page.editor()->state().playlist().id;
    EXPECT_EQ(model.playlist(playlistID)->name, "Playlist 1");

    // Three wallpapers picked in the add sheet.
    gtk_button_clicked(GTK_BUTTON(page.editor()->addButton()));
    AddWallpapersSheet* sheet = page.editor()->sheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(sheet->dialog())); }, display));
    EXPECT_FALSE(gtk_widget_get_sensitive(sheet->addButton()));
    for (const char* name : {"Red", "Green", "Blue"}) {
        click(sheet->tile(ids[name]));
        ASSERT_TRUE(pumpUntil([&] { return sheet->state().isPicked(ids[name]); }, display));
    }
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_sensitive(sheet->addButton()); }, display));
    EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(sheet->addButton())), std::string("Add 3"));
    shoot(GTK_WINDOW(sheet->dialog()), "VorlithAddWallpapersSheet.en.png");
    gtk_button_clicked(GTK_BUTTON(sheet->addButton()));
    ASSERT_TRUE(pumpUntil([&] { return page.editor()->sheet() == nullptr; }, display));
    ASSERT_TRUE(pumpUntil([&] { return page.editor()->tile(ids["Red"]) != nullptr; }, display));
    auto order = [&] {
        std::vector<Uuid> result;
        for (const auto& item : model.wallpapers(*model.playlist(playlistID))) result.push_back(item.id);
        return result;
    };
    // The library lists the newest import first; the sheet adds in library order.
    const auto added = order();
    ASSERT_EQ(added.size(), 3U);

    // The first tile dragged onto the last moves to the end.
    dropText(page.editor()->tile(added[0]), "not an id");
    EXPECT_EQ(order(), added) << "a drop of other text is refused";
    dropText(page.editor()->tile(added[2]), added[0].toString());
    EXPECT_EQ(order(), (std::vector<Uuid>{added[1], added[2], added[0]}));

    // One minute, shuffled.
    ASSERT_TRUE(pumpUntil([&] { return page.editor()->intervalChoice() != nullptr; }, display));
    gtk_combo_box_set_active(page.editor()->intervalChoice(), 0);
    ASSERT_TRUE(pumpUntil([&] { return model.playlist(playlistID)->interval == 60; }, display));
    ASSERT_TRUE(pumpUntil([&] { return page.editor()->orderButton(PlaylistOrder::shuffle) != nullptr; }, display));
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page.editor()->orderButton(PlaylistOrder::shuffle)), TRUE);
    ASSERT_TRUE(pumpUntil([&] { return model.playlist(playlistID)->order == PlaylistOrder::shuffle; }, display));

    // Put on the display from the row's menu.
    GtkMenu* menu = page.menu(*model.playlist(playlistID));
    GList* entries = gtk_container_get_children(GTK_CONTAINER(menu));
    gtk_menu_item_activate(GTK_MENU_ITEM(entries->data));
    g_list_free(entries);
    gtk_widget_destroy(GTK_WIDGET(menu));
    ASSERT_TRUE(pumpUntil([&] { return model.config(screen).playlistID == playlistID; }, display));
    ASSERT_TRUE(pumpUntil([&] { return model.nextSwitchDates->contains(screen.id); }, display));

    // The card tells what plays and when it switches.
    GtkWidget* card = nullptr;
    ASSERT_TRUE(pumpUntil(
        [&] {
            card = library->displayPanel().card(screen.id);
            return card && testing::findNamed(card, "display-next-switch-" + screen.id);
        },
        display));
    const auto first = model.wallpaper(screen);
    ASSERT_TRUE(first);
    EXPECT_NE(textOf(card).find("Next switch "), std::string::npos) << textOf(card);
    EXPECT_TRUE(testing::showsText(card, first->name)) << textOf(card);
    EXPECT_TRUE(testing::showsText(card, "Clear Playlist"));
    shoot(library->window(), "VorlithPlaylistBefore.en.png");

    // Behind the window the desktop shows the first wallpaper until the switch, and another
    // from then on.
    gtk_widget_hide(GTK_WIDGET(library->window()));
    EXPECT_TRUE(pumpUntilWithin([&] { return screenAt(600, 500) == colours.at(first->name); }, display,
                                std::chrono::seconds(30)))
        << std::hex << screenAt(600, 500);
    const auto switched = model.nextSwitchDates->at(screen.id);
    const auto moved = [&] {
        auto now = model.wallpaper(screen);
        return now && now->id != first->id;
    };
    const auto untilSwitch = switched - loop.clock().wallNow();
    ASSERT_GT(untilSwitch, std::chrono::seconds(1));
    EXPECT_LE(untilSwitch, std::chrono::seconds(60));
    loop.advance(untilSwitch - std::chrono::seconds(1));
    turn();
    EXPECT_FALSE(moved()) << "the playlist moved on before its switch";
    loop.advance(std::chrono::seconds(2));
    ASSERT_TRUE(pumpUntil(moved, display)) << "the playlist did not move on at its switch";
    const auto second = *model.wallpaper(screen);
    EXPECT_TRUE(pumpUntilWithin([&] { return screenAt(600, 500) == colours.at(second.name); }, display,
                                std::chrono::seconds(30)))
        << std::hex << screenAt(600, 500);
    XWindowAttributes root;
    XGetWindowAttributes(display, DefaultRootWindow(display), &root);
    screenshot(DefaultRootWindow(display), root.width, root.height, "VorlithPlaylistDesktopAfter.png");
    ASSERT_TRUE(
        pumpUntil([&] { return testing::showsText(library->displayPanel().card(screen.id), second.name); }, display));
    shoot(library->window(), "VorlithPlaylistAfter.en.png");

    // The same card and editor in Chinese, as the next launch in that language shows them.
    gtk_widget_hide(GTK_WIDGET(library->window()));
    Localization::setLanguage(Language::chinese);
    {
        LibraryWindow chinese(model);
        gtk_stack_set_visible_child_name(chinese.pages(), "playlists");
        ASSERT_TRUE(pumpUntil([&] { return chinese.playlistsPage().editor() != nullptr; }, display));
        ASSERT_TRUE(pumpUntil([&] { return chinese.displayPanel().card(screen.id) != nullptr; }, display));
        card = chinese.displayPanel().card(screen.id);
        EXPECT_NE(textOf(card).find("下次切换 "), std::string::npos) << textOf(card);
        EXPECT_TRUE(testing::showsText(card, "清除播放列表"));
        EXPECT_TRUE(testing::showsText(chinese.playlistsPage().editor()->widget(), "随机"));
        EXPECT_TRUE(testing::showsText(
            chinese.playlistsPage().list() ? GTK_WIDGET(chinese.playlistsPage().list()) : nullptr, "3 张 · 定时轮换"));
        shoot(chinese.window(), "VorlithPlaylist.zh.png");
        gtk_widget_hide(GTK_WIDGET(chinese.window()));
    }

    application.requestQuit();
    ASSERT_TRUE(pumpUntilWithin([&] { return application.hasTornDown(); }, display, std::chrono::seconds(60)));
}

}  // namespace
}  // namespace vorlith
