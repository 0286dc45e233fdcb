/*
 * Checks library cards and their context menus as real GTK widgets on an X display. A test fills a
 * harness with items, files and settings, has it make the model, then builds cards or menus from
 * that model's items and reads back their texts, outline and entries. Menu entries are activated
 * directly in the first two tests, while the last one sends real clicks and keys through the X
 * server. Work that ends later, such as loading a thumbnail or handling a key, is awaited by
 * pumping the main loop until a condition holds.
 */
#include "app/model/AppModelTestSupport.h"
#include "app/views/ThumbnailView.h"
#include "app/views/ViewsTestSupport.h"
#include "app/views/WallpaperCard.h"
#include "platform/image/JpegEncoder.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace vorlith {
namespace {

using testing::AppModelHarness;

// A sweep of colours, `width` × `height`, as a JPEG file.
void writeThumbnail(const std::filesystem::path& file, int width, int height) {
    auto image = *platform::RgbaImage::create(width, height);
    for (int y = 0; y < height; ++y) {
        auto row = image.row(y);
        for (int x = 0; x < width; ++x) {
            // Dividing by the full width keeps the value inside a byte: at x = 319 of 320 it is
            // 319 * 255 / 320 = 254.
            row[x * 4] = static_cast<std::uint8_t>(x * 255 / width);
            row[x * 4 + 1] = static_cast<std::uint8_t>(y * 255 / height);
            row[x * 4 + 2] = 160;
            row[x * 4 + 3] = 255;
        }
    }
    const auto bytes = platform::JpegEncoder::encode(image, 85);
    // Building the string from a range keeps the zero bytes JPEG data may hold; a C string would
    // end at the first.
    testing::writeText(file, std::string(bytes.begin(), bytes.end()));
}

// Flattens a menu into strings, "-" for a separator and a " (off)" suffix for a disabled entry, so
// that one vector comparison checks wording, order, grouping and sensitivity together.
std::vector<std::string> titlesOf(GtkMenu* menu) {
    std::vector<std::string> titles;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* child = children; child; child = child->next) {
        // Separators are menu items as well, so they have to be told apart before a label is asked
        // for.
        if (GTK_IS_SEPARATOR_MENU_ITEM(child->data)) {
            titles.emplace_back("-");
        } else {
            std::string title = gtk_menu_item_get_label(GTK_MENU_ITEM(child->data));
            if (!gtk_widget_get_sensitive(GTK_WIDGET(child->data))) title += " (off)";
            titles.push_back(title);
        }
    }
    // Only the list is the caller's to free; the children still belong to the menu, and the titles
    // are copies.
    g_list_free(children);
    return titles;
}

// Finds the first entry with exactly this label, or null. The label is compared as GTK holds it,
// without the " (off)" that titlesOf adds, so a disabled entry is found too.
GtkMenuItem* itemTitled(GtkMenu* menu, const std::string& title) {
    GtkMenuItem* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* child = children; child && !found; child = child->next)
        if (!GTK_IS_SEPARATOR_MENU_ITEM(child->data) && gtk_menu_item_get_label(GTK_MENU_ITEM(child->data)) == title)
            found = GTK_MENU_ITEM(child->data);
    g_list_free(children);
    return found;
}

// Adds nothing to its base, which supplies the X connection `display` and `shoot`; it gives these
// tests a suite name of their own.
class WallpaperCardX11 : public testing::ViewsOnXvfbTest {
protected:
};

TEST_F(WallpaperCardX11, ShowsTheThumbnailTagsAndOutlineInEitherLanguage) {
    // Each pass has its own harness, model and window, so the second language starts with nothing
    // shown or cached by the first.
    for (auto language : {Language::chinese, Language::english}) {
        Localization::setLanguage(language);
        const bool chinese = language == Language::chinese;
        AppModelHarness harness;
        harness.connected = {testing::makeDisplay("1", 1, true), testing::makeDisplay("2", 2, false, 1920)};
        // The name holds an ampersand and a tag on purpose: a label that read it as markup would
        // not show it letter for letter, as is expected below.
        harness.addItem("Sea & <b>waves").hasThumbnail = true;
        // A copy, so that it stays valid whatever the next addItem does to the list.
        const auto video = harness.libraryItems.back();
        writeThumbnail(harness.paths.thumbnailURL(video.id), 320, 180);
        const auto scene = harness.addItem("Rain", WallpaperKind::image, true);
        testing::writeText(harness.paths.itemDirectory(scene.id) / "scene" / "scene.pkg", "PKGV0001");
        // The settings go to disk before the model is made, so that it starts with the video
        // assigned to display "1". The outline and the "Display 1" tag expected below rest on
        // this.
        AppSettings settings;
        settings.displays["1"] = DisplayConfig{video.id, std::nullopt};
        harness.writeSettings(settings);
        auto& model = harness.make();
        model.refreshDisplays(false);
        // A local copy of the list: the two item references below point into it, so it has to live
        // as long as they are used. Both searches are dereferenced at once and need their id to be
        // present.
        const auto items = model.items.get();
        const auto& videoItem = *std::find_if(items.begin(), items.end(), [&](auto& i) { return i.id == video.id; });
        const auto& sceneItem = *std::find_if(items.begin(), items.end(), [&](auto& i) { return i.id == scene.id; });
        // Set before the cards are made, so that the differences are known when the scene's card
        // is built.
        model.sceneDifferences.set({{scene.id, {WESceneDifference::shadows, WESceneDifference::media}}});

        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
        gtk_container_set_border_width(GTK_CONTAINER(row), 12);
        // Display "1" is the target of both cards; the tooltip and the outline are judged against
        // it.
        const auto target = model.displays->front();
        int renames = 0;
        GtkWidget* videoCard = WallpaperCard::make(model, videoItem, target, 240, {.onRename = [&] { ++renames; }});
        GtkWidget* sceneCard = WallpaperCard::make(model, sceneItem, target, 240, {});
        gtk_box_pack_start(GTK_BOX(row), videoCard, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(row), sceneCard, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(window), row);
        gtk_widget_show_all(window);
        // An unnamed GTK widget goes by its class name, which is how the drawing area is found
        // inside the card.
        GtkWidget* thumbnail = testing::findNamed(videoCard, "GtkDrawingArea");
        // The thumbnail may arrive after the card is shown, so the main loop runs until it is
        // there; checking at once could fail on a slow load.
        ASSERT_TRUE(testing::pumpUntil([&] { return ThumbnailView::showsThumbnail(thumbnail); }, display));
        EXPECT_TRUE(model.thumbnails().contains(video.id));
        shoot(GTK_WINDOW(window), chinese ? "VorlithWallpaperCards.zh.png" : "VorlithWallpaperCards.en.png");

        // The target shows the video and not the scene, so just one of the two cards is outlined.
        EXPECT_TRUE(WallpaperCard::isOutlined(videoCard));
        EXPECT_FALSE(WallpaperCard::isOutlined(sceneCard));
        EXPECT_TRUE(testing::showsText(videoCard, "Sea & <b>waves"));
        EXPECT_TRUE(testing::showsText(videoCard, "Display 1"));
        EXPECT_TRUE(testing::showsText(sceneCard, chinese ? "静态" : "Still"));
        EXPECT_STREQ(gtk_widget_get_tooltip_text(sceneCard),
                     chinese ? "双击设为「Display 1」的壁纸" : "Double-click to make it the wallpaper of “Display 1”");

        // A second card of the same item finds its thumbnail cached: shown at once.
        GtkWidget* again = WallpaperCard::make(model, videoItem, std::nullopt, 240, {});
        // This card never enters a container, so the test takes over its floating reference and
        // has to release it itself.
        g_object_ref_sink(again);
        EXPECT_TRUE(ThumbnailView::showsThumbnail(testing::findNamed(again, "GtkDrawingArea")));
        // The video still shows on display "1", but without a target display there is nothing to
        // outline against, and no display for a tooltip to name.
        EXPECT_FALSE(WallpaperCard::isOutlined(again));
        EXPECT_EQ(gtk_widget_get_tooltip_text(again), nullptr);
        // Destroying takes the widget apart; the unref then gives back the reference taken above.
        gtk_widget_destroy(again);
        g_object_unref(again);

        // The menu of a video shown on display 1.
        GtkMenu* menu = WallpaperCard::menu(model, videoItem, target, {.onRename = [&] { ++renames; }});
        g_object_ref_sink(menu);
        // Ten rows, three of them separators. Display 1 stays on offer although it already shows
        // the video, and no row carries " (off)".
        const std::vector<std::string> expected = chinese ? std::vector<std::string>{"设为「Display 1」的壁纸",
                                                                                     "设为「Display 2」的壁纸",
                                                                                     "应用到所有显示器",
                                                                                     "-",
                                                                                     "添加到播放列表",
                                                                                     "-",
                                                                                     "在文件管理器中显示",
                                                                                     "重命名…",
                                                                                     "-",
                                                                                     "删除…"}
                                                          : std::vector<std::string>{"Show on “Display 1”",
                                                                                     "Show on “Display 2”",
                                                                                     "Use on All Displays",
                                                                                     "-",
                                                                                     "Add to Playlist",
                                                                                     "-",
                                                                                     "Show in the File Manager",
                                                                                     "Rename…",
                                                                                     "-",
                                                                                     "Delete…"};
        EXPECT_EQ(titlesOf(menu), expected);
        // Activating emits the entry's signal without the menu being popped up. The counter was
        // untouched until now, so it must read exactly 1.
        gtk_menu_item_activate(itemTitled(menu, chinese ? "重命名…" : "Rename…"));
        EXPECT_EQ(renames, 1);
        gtk_menu_item_activate(itemTitled(menu, chinese ? "设为「Display 2」的壁纸" : "Show on “Display 2”"));
        // Display 1 showed the video from the settings and the entry just added display 2, which
        // makes two. Nothing is pumped in between, so the change has to be made within the
        // activation.
        EXPECT_EQ(model.displaysShowing(videoItem).size(), 2U);
        GtkWidget* playlists =
            gtk_menu_item_get_submenu(itemTitled(menu, chinese ? "添加到播放列表" : "Add to Playlist"));
        // With no playlists there is no separator either, only the entry that makes one.
        EXPECT_EQ(titlesOf(GTK_MENU(playlists)), std::vector<std::string>{chinese ? "新建播放列表…" : "New Playlist…"});
        gtk_widget_destroy(GTK_WIDGET(menu));
        g_object_unref(menu);
        // Takes both cards with it while the harness is still alive, since the model must outlive
        // them.
        gtk_widget_destroy(window);
    }
}

TEST_F(WallpaperCardX11, TheMenuOffersWhatTheItemAllows) {
    Localization::setLanguage(Language::chinese);
    AppModelHarness harness;
    harness.addItem("Site", WallpaperKind::web).webSource = WebSource::url;
    const auto web = harness.libraryItems.back();
    const auto scene = harness.addItem("Held", WallpaperKind::image, true);
    testing::writeText(harness.paths.itemDirectory(scene.id) / "scene" / "scene.pkg", "PKGV0001");
    // With the assets in place the report below can state that they are ready.
    harness.installAssets();
    // The held key has to be set before startLiveSceneGuard runs, as the hold on the scene checked
    // further down depends on it.
    harness.modifierFlags = AppModel::kOptionKeyMask;
    // The playlist already contains the web item, which is why its entry is expected to be
    // disabled.
    std::vector<Playlist> lists = {testing::makePlaylist("Mine", {web.id})};
    testing::writePlaylists(harness.paths, lists);
    auto& model = harness.make();
    model.startLiveSceneGuard();
    const auto items = model.items.get();
    const auto& webItem = *std::find_if(items.begin(), items.end(), [&](auto& i) { return i.id == web.id; });
    const auto& sceneItem = *std::find_if(items.begin(), items.end(), [&](auto& i) { return i.id == scene.id; });

    // Three arguments pick the overload without a display. No displays were set up here either, so
    // no "show on" entries appear.
    GtkMenu* menu = WallpaperCard::menu(model, webItem, {});
    g_object_ref_sink(menu);
    // No display: only the disabled "use everywhere"; no folder to show for a web address.
    EXPECT_EQ(titlesOf(menu), (std::vector<std::string>{"应用到所有显示器 (off)", "-", "添加到播放列表", "-", "重命名…",
                                                        "-", "删除…"}));
    GtkWidget* playlists = gtk_menu_item_get_submenu(itemTitled(menu, "添加到播放列表"));
    EXPECT_EQ(titlesOf(GTK_MENU(playlists)), (std::vector<std::string>{"Mine (off)", "-", "新建播放列表…"}));
    gtk_widget_destroy(GTK_WIDGET(menu));
    g_object_unref(menu);

    // A scene held for the Option key offers the retry and the report.
    ASSERT_TRUE(model.liveSceneHold(sceneItem));
    menu = WallpaperCard::menu(model, sceneItem, {});
    g_object_ref_sink(menu);
    const auto titles = titlesOf(menu);
    EXPECT_NE(std::find(titles.begin(), titles.end(), "再试一次动态播放"), titles.end());
    EXPECT_NE(std::find(titles.begin(), titles.end(), "报告这个场景…"), titles.end());
    // The retry lifts the hold, as the check after the menu's release shows. A menu's entries are
    // settled when it is built, so a new menu is needed to see the retry gone.
    gtk_menu_item_activate(itemTitled(menu, "再试一次动态播放"));
    gtk_widget_destroy(GTK_WIDGET(menu));
    g_object_unref(menu);
    EXPECT_FALSE(model.liveSceneHold(sceneItem));
    menu = WallpaperCard::menu(model, sceneItem, {});
    g_object_ref_sink(menu);
    const auto after = titlesOf(menu);
    EXPECT_EQ(std::find(after.begin(), after.end(), "再试一次动态播放"), after.end());
    gtk_widget_destroy(GTK_WIDGET(menu));
    g_object_unref(menu);

    // The report names the scene and nothing of the user's files.
    const auto report = model.sceneIssueReport(sceneItem);
    EXPECT_EQ(report.sceneName, "Held");
    EXPECT_EQ(report.assets, "已就绪");
    EXPECT_EQ(report.version, "1.2.0");
    EXPECT_EQ(report.build, "7");
    EXPECT_EQ(report.body().find(harness.paths.root.string()), std::string::npos);
}

// The library builds its cards again whenever the model changes (a thumbnail made, a scan,
// a setting), which may come while a card's menu is open. GTK unrealizes a menu whose attach
// widget goes: it would stay drawn, holding the keyboard and the pointer, deaf to both.
TEST_F(WallpaperCardX11, ItsMenuStillAnswersTheKeyboardWhenTheCardIsBuiltAgainWhileItIsOpen) {
    Localization::setLanguage(Language::english);
    AppModelHarness harness;
    harness.connected = {testing::makeDisplay("1", 1, true)};
    harness.addItem("Meadow");
    auto& model = harness.make();
    model.refreshDisplays(false);
    // A copy, because the same item is used for the second card after the first is destroyed.
    const WallpaperItem item = model.items->front();
    int renames = 0;
    // Shared by both cards, so the counter rises whichever card's callbacks the open menu ends up
    // using.
    const WallpaperCard::Callbacks callbacks{.onRename = [&] { ++renames; }};
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* card = WallpaperCard::make(model, item, std::nullopt, 240, callbacks);
    gtk_box_pack_start(GTK_BOX(row), card, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), row);
    gtk_widget_show_all(row);
    ASSERT_TRUE(testing::showAndDraw(GTK_WINDOW(window), display));

    // The menu that shows now, whatever it hangs on.
    const auto shownMenu = []() -> GtkWidget* {
        // A popped-up menu sits inside a toplevel window of its own. That window can remain after
        // the menu closes, so only a mapped one counts.
        GtkWidget* found = nullptr;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* each = toplevels; each && !found; each = each->next) {
            GtkWidget* child = gtk_bin_get_child(GTK_BIN(each->data));
            if (gtk_widget_get_mapped(GTK_WIDGET(each->data)) && child && GTK_IS_MENU(child)) found = child;
        }
        g_list_free(toplevels);
        return found;
    };
    // Button 3 is the right button. The click travels through the X server, so the menu appears
    // only once the loop has run.
    testing::clickWith(display, 3, card);
    ASSERT_TRUE(testing::pumpUntil([&] { return shownMenu() != nullptr; }, display)) << "a right click opens the menu";
    GtkWidget* menu = shownMenu();
    // One display gives: show, use on all, separator, playlist, separator, file manager, rename.
    // Rename is therefore at index 6, but only the fifth entry that can be chosen.
    EXPECT_EQ(titlesOf(GTK_MENU(menu)).at(6), "Rename…");

    // The rebuild is imitated with the menu open: the old card is destroyed first, then a new one
    // takes its place in the same row.
    gtk_widget_destroy(card);
    gtk_box_pack_start(GTK_BOX(row), WallpaperCard::make(model, item, std::nullopt, 240, callbacks), FALSE, FALSE, 0);
    gtk_widget_show_all(row);
    EXPECT_TRUE(gtk_widget_get_realized(menu)) << "the menu outlives the card it opened on";
    // "Rename…", the fifth entry down past the separators, chosen with the keyboard.
    const auto key = [&](KeySym symbol) {
        // XTest sends key codes, not symbols, so the symbol is looked up in the server's current
        // keyboard mapping.
        const KeyCode code = XKeysymToKeycode(display, symbol);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        // Waits until the server has processed the press and the release.
        XSync(display, False);
    };
    // Nothing is selected at first, so the first Down lands on the first entry and the fifth on
    // "Rename…".
    for (int step = 0; step < 5; ++step) key(XK_Down);
    key(XK_Return);
    EXPECT_TRUE(testing::pumpUntil([&] { return renames == 1; }, display)) << "the entry chosen runs";
    EXPECT_TRUE(testing::pumpUntil([&] { return shownMenu() == nullptr; }, display)) << "and the menu goes";
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace vorlith
