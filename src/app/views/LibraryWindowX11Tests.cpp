/*
 * Runs the library window, its dialogs and the fallback menu window on a test X display, and
 * checks what they show and what reaches the model and the importer. Each test sets up an
 * AppModelHarness with its displays and items, takes the model from make() and builds a window on
 * it. Input comes by direct GTK signals, by XTest events from the free functions here, or through
 * helpers in the testing namespace. X events take effect when the main loop runs, so such steps
 * are followed by pumping until a condition holds. The interface language is shared by the whole
 * process, so the fixture resets it after each test.
 */
#include "app/model/AppModelTestSupport.h"
#include "app/views/LibraryWindow.h"
#include "app/views/MenuBarItem.h"
#include "app/views/ViewsTestSupport.h"
#include "testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace vorlith {
namespace {

using testing::AppModelHarness;

// Adds pictures and bounded main loop runs to the GTK test base, which supplies `display`. It
// keeps no window or model itself; these are locals of each test.
class LibraryWindowX11 : public platform::testing::GtkOnXvfbTest {
protected:
    void TearDown() override {
        // A language chosen by one test would otherwise still be set when the next one starts in
        // the same process.
        Localization::setLanguage(std::nullopt);
        GtkOnXvfbTest::TearDown();
    }
    // The whole window as it shows now, written under `name` for a person to look at.
    void shoot(GtkWindow* window, const std::string& name) {
        // A failed ASSERT here leaves this helper, not the test that called it: the test is marked
        // failed and its body goes on.
        ASSERT_TRUE(testing::showAndDraw(window, display));
        // The size is asked of the X server after drawing, so the picture covers the window as it
        // was really laid out.
        XWindowAttributes attributes;
        ASSERT_TRUE(XGetWindowAttributes(display, testing::xidOf(window), &attributes));
        screenshot(testing::xidOf(window), attributes.width, attributes.height, name);
    }
    // Runs work that is already due without waiting for more. With FALSE an iteration returns at
    // once and reports whether it dispatched something, so the loop ends at the first idle round;
    // the limit of 50 keeps a source that is ready again each time from holding the test.
    void settle() {
        for (int round = 0; round < 50 && g_main_context_iteration(nullptr, FALSE); ++round) {
        }
    }
};

TEST_F(LibraryWindowX11, TheEmptyLibraryInvitesADropInEitherLanguage) {
    for (auto language : {Language::chinese, Language::english}) {
        // Set before the window is built, so that texts looked up during construction are in this
        // language too.
        Localization::setLanguage(language);
        AppModelHarness harness;
        harness.connected = {testing::makeDisplay("P", 1, true)};
        auto& model = harness.make();
        model.refreshDisplays(false);
        // Declared after the harness that the model reference comes from, so it is destroyed
        // before the harness at the end of each pass.
        LibraryWindow window(model);
        const bool chinese = language == Language::chinese;
        EXPECT_STREQ(gtk_window_get_title(window.window()), chinese ? "Vorlith 壁纸库" : "Vorlith Library");
        shoot(window.window(), chinese ? "VorlithLibraryEmpty.zh.png" : "VorlithLibraryEmpty.en.png");
        // Mapped asks for more than the visible flag: the parents must be shown as well. It can
        // hold here because shoot() has already shown and drawn the window.
        EXPECT_TRUE(gtk_widget_get_mapped(window.emptyState()));
        EXPECT_TRUE(testing::showsText(window.emptyState(),
                                       chinese ? "把视频、图片、动图、网页文件夹或 Wallpaper Engine 壁纸拖到这里"
                                               : "Drop videos, images, animated images, web folders or Wallpaper "
                                                 "Engine wallpapers here"));
        // The still and animated formats it takes, WebP and APNG among them.
        EXPECT_TRUE(testing::showsText(
            window.emptyState(), chinese
                                     ? "支持 mp4、mov、webm、mkv、jpg、png、webp、gif、apng、网页文件夹、.html 和 "
                                       ".zip，以及 Wallpaper Engine 的项目文件夹、创意工坊文件夹和 scene.pkg"
                                     : "Supports mp4, mov, webm, mkv, jpg, png, webp, gif, apng, web folders, .html "
                                       "and .zip, and Wallpaper Engine project folders, workshop folders and "
                                       "scene.pkg"));
        EXPECT_FALSE(window.showsJobsBar());
        EXPECT_TRUE(testing::showsText(window.displayPanel().widget(), chinese ? "显示器" : "Displays"));
        EXPECT_STREQ(gtk_widget_get_tooltip_text(window.importButton()),
                     chinese ? "导入视频、图片、动图、网页文件或文件夹"
                             : "Import videos, images, animated images, web files or folders");
    }
}

TEST_F(LibraryWindowX11, DroppingFilesImportsThemAndOtherLinksAreRefused) {
    AppModelHarness harness;
    auto& model = harness.make();
    LibraryWindow window(model);
    ASSERT_TRUE(testing::showAndDraw(window.window(), display));
    auto& importer = *harness.services.importer;
    // A web link alone must not reach the importer at all, not even as a call with an empty list.
    testing::dropURIs(window.wallpaperArea(), {"https://example.com/a.mp4"});
    EXPECT_TRUE(importer.importedFiles.empty());
    // A mixed drop keeps its file links and leaves out the rest. Of these three, the first and the
    // last go through, in their order and in one call, and %20 becomes a space. importedFiles has
    // one entry per call, so its size is 1 while that entry holds two paths.
    testing::dropURIs(window.wallpaperArea(), {"file:///tmp/b%20c.png", "https://x.org/", "file:///tmp/folder"});
    ASSERT_EQ(importer.importedFiles.size(), 1U);
    EXPECT_THAT(importer.importedFiles[0],
                ::testing::ElementsAre(std::filesystem::path("/tmp/b c.png"), std::filesystem::path("/tmp/folder")));
    EXPECT_FALSE(window.state().isDropTargeted);

    // The chooser picks files and folders, several at once, with the import button ours.
    gtk_button_clicked(GTK_BUTTON(window.importButton()));
    // The chooser is there as soon as the click returns, so it is not run in a nested loop that
    // would block the test.
    ASSERT_NE(window.dialog(), nullptr);
    ASSERT_TRUE(GTK_IS_FILE_CHOOSER(window.dialog()));
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(window.dialog())));
    // Cancelling drops the dialog at once and adds no call: the one counted below is still that of
    // the drop.
    gtk_dialog_response(window.dialog(), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(window.dialog(), nullptr);
    EXPECT_EQ(importer.importedFiles.size(), 1U);
}

// Types `text` on the X server's keyboard (XTest), as a person does.
void typeText(Display* display, const std::string& text) {
    // Each byte is handled as one character, so the text has to be ASCII, with characters the
    // keyboard map knows. Letters and digits have keysyms equal to their character codes ('a' is
    // 0x61 in both). The cast through unsigned char prevents a sign-extended value.
    for (char character : text) {
        const KeySym symbol = character == '/'   ? XK_slash
                              : character == '-' ? XK_minus
                              : character == '.' ? XK_period
                              : character == '_' ? XK_underscore
                                                 : static_cast<KeySym>(static_cast<unsigned char>(character));
        const KeyCode code = XKeysymToKeycode(display, symbol);
        // A capital, or another sign on a key's second level, is typed with Shift held.
        const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != symbol;
        // 'T' and 't' share a key whose first level gives 't'. Typing 'T' therefore finds a
        // different symbol there and sends Shift down, key down, key up, Shift up; 't' matches and
        // sends the key alone.
        const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
        if (shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        // Shift has to be let go before the next character, which would otherwise be typed on the
        // second level as well.
        if (shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
        // Flushes the requests and waits until the server has processed them, so the loop below
        // has events to fetch.
        XSync(display, False);
        // Ten rounds with a pause of a millisecond let GTK handle this key before the next is
        // sent. That matters in the file chooser, where a typed '/' opens the location field that
        // has to receive the following characters.
        for (int round = 0; round < 10; ++round) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            g_usleep(1000);
        }
    }
}

// Sends the key and returns without running the main loop, so the caller has to pump until the
// effect shows.
void pressReturn(Display* display) {
    const KeyCode code = XKeysymToKeycode(display, XK_Return);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

// The first list shown under `widget`: in a file chooser, the folder's files.
GtkTreeView* shownTreeView(GtkWidget* widget) {
    // Lists that exist but are on a hidden page are passed over, since they could not be clicked.
    if (GTK_IS_TREE_VIEW(widget) && gtk_widget_get_mapped(widget)) return GTK_TREE_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GtkTreeView* found = nullptr;
    // Searches depth first and stops at the first match. The GList belongs to the caller and is
    // freed here; the widgets in it stay with their container.
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child && !found; child = child->next) found = shownTreeView(GTK_WIDGET(child->data));
    g_list_free(children);
    return found;
}

// Clicks the middle of the list's first row with the X server's pointer (XTest).
void clickFirstRow(Display* display, GtkTreeView* list) {
    GtkTreePath* first = gtk_tree_path_new_first();
    GdkRectangle cell{};
    // With no column given, x and width come back as 0 and only y and height describe the row. The
    // 40 below is thus a distance from the left edge: a row 24 high at y 0 is clicked at (40, 12),
    // before conversion.
    gtk_tree_view_get_background_area(list, first, nullptr, &cell);
    gtk_tree_path_free(first);
    int x = 0, y = 0;
    // The row's position is relative to the window that holds the rows, which lies below any
    // headers and moves when scrolled. It is converted first to the list widget, then to the
    // toplevel, and last to the root window.
    gtk_tree_view_convert_bin_window_to_widget_coords(list, cell.x + 40, cell.y + cell.height / 2, &x, &y);
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(list));
    int topX = 0, topY = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(list), top, x, y, &topX, &topY);
    int originX = 0, originY = 0;
    gdk_window_get_origin(gtk_widget_get_window(top), &originX, &originY);
    // XTest places the pointer in root coordinates, with -1 for the screen it is on. The move must
    // come first, because button events go to wherever the pointer stands.
    XTestFakeMotionEvent(display, -1, originX + topX, originY + topY, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

// The chooser's own button that answers `response`.
GtkWidget* responseButton(GtkDialog* dialog, int response) {
    return gtk_dialog_get_widget_for_response(dialog, response);
}

TEST_F(LibraryWindowX11, ReturnOnATypedFolderOpensItAndOnlyImportTakesTheSelection) {
    Localization::setLanguage(Language::english);
    AppModelHarness harness;
    auto& model = harness.make();
    auto& importer = *harness.services.importer;
    testing::TemporaryFolder place;
    const auto folder = place / "site-folder";
    std::filesystem::create_directories(folder);
    // The only file in the folder, so the list can later be waited for until it has exactly one
    // row, and the first row is this picture.
    const auto picture = place.write("site-folder/picture.png", "png");
    LibraryWindow window(model);
    ASSERT_TRUE(testing::showAndDraw(window.window(), display));
    // GTK's complaints about how the chooser is used, counted rather than printed.
    int criticals = 0;
    // A lambda without captures is needed to serve as a C callback, so the counter travels as the
    // user data pointer. Each message is also written to stderr, which tells what raised the
    // count. Only the "Gtk" log domain is covered.
    const guint handler = g_log_set_handler(
        "Gtk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        [](const gchar*, GLogLevelFlags, const gchar* message, gpointer count) {
            ++*static_cast<int*>(count);
            g_printerr("%s\n", message);
        },
        &criticals);

    testing::click(display, window.importButton());
    // The click travels through the X server, so the dialog appears once the main loop has handled
    // it.
    ASSERT_TRUE(testing::pumpUntil([&] { return window.dialog() != nullptr; }, display));
    GtkDialog* chooser = window.dialog();
    // The window must be viewable before it is given the focus below; the X server answers a focus
    // request for an unmapped window with an error.
    ASSERT_TRUE(testing::showAndDraw(GTK_WINDOW(chooser), display));
    // The keyboard goes to the chooser, as a window manager gives it a new window.
    XSetInputFocus(display, testing::xidOf(GTK_WINDOW(chooser)), RevertToParent, CurrentTime);
    XSync(display, False);
    // Keys sent before GTK has noticed the focus change could miss the chooser.
    testing::pumpUntil([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(chooser)); }, display);

    typeText(display, folder.string());
    pressReturn(display);
    // The chooser changes folder asynchronously, so this asks again until the path matches. The
    // call can return null and otherwise gives a string that has to be freed.
    EXPECT_TRUE(testing::pumpUntil(
        [&] {
            gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
            const bool opened = current && std::filesystem::path(current) == folder;
            g_free(current);
            return opened;
        },
        display))
        << "Return opened the typed folder";
    // Return could also be taken as accepting the dialog. An unchanged dialog and an empty import
    // list together show that it only moved into the folder.
    EXPECT_EQ(window.dialog(), chooser) << "the chooser stays open";
    EXPECT_TRUE(importer.importedFiles.empty()) << "nothing was imported";
    shoot(GTK_WINDOW(chooser), "VorlithImportChooserOpenedFolder.en.png");

    // The person then clicks the picture in the list, and "Import".
    GtkTreeView* list = shownTreeView(GTK_WIDGET(chooser));
    ASSERT_NE(list, nullptr);
    // Rows are filled in after the folder has opened; a click before that would have no row to
    // hit.
    ASSERT_TRUE(testing::pumpUntil(
        [&] { return gtk_tree_model_iter_n_children(gtk_tree_view_get_model(list), nullptr) == 1; }, display));
    clickFirstRow(display, list);
    // Waits until the click has become the chooser's selection, so that Import does not act on an
    // earlier state.
    ASSERT_TRUE(testing::pumpUntil(
        [&] {
            gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
            const bool ready = chosen && std::filesystem::path(chosen) == picture;
            g_free(chosen);
            return ready;
        },
        display));
    testing::click(display, responseButton(chooser, LibraryWindow::kImportResponse));
    ASSERT_TRUE(testing::pumpUntil([&] { return !importer.importedFiles.empty(); }, display));
    EXPECT_EQ(importer.importedFiles[0], std::vector<std::filesystem::path>{picture});
    EXPECT_EQ(window.dialog(), nullptr);
    // Removed while `criticals` still exists, since the handler writes through its address. By now
    // it has covered the whole life of the chooser.
    g_log_remove_handler("Gtk", handler);
    EXPECT_EQ(criticals, 0) << "GTK found nothing to complain about";
}

TEST_F(LibraryWindowX11, TheGridTheDialogsAndTheJobsBarInEitherLanguage) {
    for (auto language : {Language::chinese, Language::english}) {
        Localization::setLanguage(language);
        const bool chinese = language == Language::chinese;
        const std::string suffix = chinese ? ".zh.png" : ".en.png";
        AppModelHarness harness;
        harness.connected = {testing::makeDisplay("P", 1, true), testing::makeDisplay("S", 2, false, 1920)};
        for (const char* name : {"Sea", "Forest at dawn", "City lights", "Aurora", "Rain"}) harness.addItem(name);
        auto& model = harness.make();
        model.refreshDisplays(false);
        model.apply(model.items->front(), "S");
        auto& importer = *harness.services.importer;
        LibraryWindow window(model);
        // One job in each of three states, so the bar shows progress, an error and a waiting entry
        // together. The fraction 0.375 is 37.5 percent and is expected below rounded up, as 38%.
        importer.setJobs({
            ImportJob{Uuid::random(), "Holiday video with a long name.mp4", ImportJobState::transcoding(0.375), {}},
            ImportJob{Uuid::random(),
                      "notes.txt",
                      ImportJobState::failed(chinese ? "不支持的文件类型" : "Unsupported file type"),
                      {}},
            ImportJob{Uuid::random(), "Sunset.png", ImportJobState::queued(), {}},
        });
        shoot(window.window(), "VorlithLibraryItems" + suffix);
        EXPECT_TRUE(window.showsJobsBar());
        EXPECT_FALSE(gtk_widget_get_mapped(window.emptyState()));
        // 1100 wide less the 300 of the panel: three columns of cards.
        EXPECT_EQ(window.columns(), 3);
        // The width left over is shared by the columns, but a card has to stay within these two
        // limits.
        EXPECT_GE(window.cardWidth(), LibraryWindow::kMinimumCardWidth);
        EXPECT_LE(window.cardWidth(), LibraryWindow::kMaximumCardWidth);
        EXPECT_TRUE(testing::showsText(GTK_WIDGET(window.grid()), "Forest at dawn"));
        EXPECT_TRUE(testing::showsText(window.jobsBar().widget(), chinese ? "正在转码 38%" : "Converting 38%"));

        // Cancel the running job, close the failed one.
        ASSERT_EQ(window.jobsBar().buttons().size(), 3U);
        EXPECT_STREQ(gtk_widget_get_tooltip_text(window.jobsBar().buttons()[0]),
                     chinese ? "取消导入" : "Cancel import");
        // Buttons stand in the order of the jobs: 0 belongs to the transcoding one and 1 to the
        // failed one. The first click must arrive as a cancellation and the second as a dismissal,
        // one entry in each list.
        gtk_button_clicked(GTK_BUTTON(window.jobsBar().buttons()[0]));
        gtk_button_clicked(GTK_BUTTON(window.jobsBar().buttons()[1]));
        EXPECT_EQ(importer.cancelled.size(), 1U);
        EXPECT_EQ(importer.dismissed.size(), 1U);
        importer.setJobs({});
        // Gives updates that wait in the main loop their turn before the bar is checked.
        settle();
        EXPECT_FALSE(window.showsJobsBar());

        // The rename dialog opens prefilled; Return renames.
        const WallpaperItem sea = model.items->back();
        window.rename(sea);
        ASSERT_NE(window.dialogField(), nullptr);
        // Compared with the item copied from the list before the change, so its name is still the
        // old one.
        EXPECT_STREQ(gtk_entry_get_text(window.dialogField()), sea.name.c_str());
        gtk_entry_set_text(window.dialogField(), "Ocean");
        shoot(GTK_WINDOW(window.dialog()), "VorlithRenameDialog" + suffix);
        // Activating the entry stands for Return. The dialog and the `renaming` state are both
        // expected to be gone at once, whereas the grid is read only after settle().
        gtk_widget_activate(GTK_WIDGET(window.dialogField()));
        EXPECT_EQ(window.dialog(), nullptr);
        EXPECT_FALSE(window.state().renaming);
        settle();
        EXPECT_TRUE(testing::showsText(GTK_WIDGET(window.grid()), "Ocean"));

        // The delete dialog asks first; cancelling keeps the wallpaper.
        window.remove(model.items->front());
        ASSERT_NE(window.dialog(), nullptr);
        shoot(GTK_WINDOW(window.dialog()), "VorlithDeleteDialog" + suffix);
        // The same removal is asked for twice: after Cancel the five items are still there, and
        // after OK there are four.
        gtk_dialog_response(window.dialog(), GTK_RESPONSE_CANCEL);
        EXPECT_EQ(model.items->size(), 5U);
        EXPECT_FALSE(window.state().deleting);
        window.remove(model.items->front());
        gtk_dialog_response(window.dialog(), GTK_RESPONSE_OK);
        EXPECT_EQ(model.items->size(), 4U);

        // A new playlist from a wallpaper.
        window.newPlaylist(model.items->front());
        ASSERT_NE(window.dialogField(), nullptr);
        // The suggested number starts at 1 because the harness of this pass has no playlist yet.
        EXPECT_STREQ(gtk_entry_get_text(window.dialogField()), chinese ? "播放列表 1" : "Playlist 1");
        gtk_widget_activate(GTK_WIDGET(window.dialogField()));
        ASSERT_EQ(model.playlists->size(), 1U);
        // Creating a playlist also selects it, so the window moves to the new one.
        EXPECT_EQ(window.state().selectedPlaylistID, model.playlists->front().id);
    }
}

// With the X server's own button events, as a mouse makes them: a right click on a card of
// the grid opens its menu, and a double click makes it the target display's wallpaper.
TEST_F(LibraryWindowX11, ACardOfTheGridOpensItsMenuAndIsChosenByADoubleClick) {
    Localization::setLanguage(Language::english);
    AppModelHarness harness;
    harness.connected = {testing::makeDisplay("P", 1, true)};
    harness.addItem("Sea");
    harness.addItem("Forest");
    auto& model = harness.make();
    model.refreshDisplays(false);
    LibraryWindow window(model);
    // More than a picture: this shows and lays out the window, and a card needs a place on the
    // screen before the pointer can click it.
    shoot(window.window(), "VorlithLibraryBeforeAClick.png");
    const WallpaperItem forest = model.items->back();
    // Cards are looked up by a widget name made from the item's id, which does not depend on their
    // order in the grid.
    GtkWidget* card = testing::findNamed(GTK_WIDGET(window.grid()), "wallpaper-card-" + forest.id.toString());
    ASSERT_NE(card, nullptr);
    // The highlight a drag over the cards draws, on top of them.
    GtkWidget* area = testing::findNamed(GTK_WIDGET(window.window()), "wallpaper-area");
    ASSERT_NE(area, nullptr);
    gboolean answered = FALSE;
    // Emitted directly, without a real drag, so the context is null and the point is (10, 10). The
    // signal returns a boolean, so the last argument has to be an address to store it in.
    g_signal_emit_by_name(area, "drag-motion", nullptr, 10, 10, GDK_CURRENT_TIME, &answered);
    EXPECT_TRUE(window.state().isDropTargeted);
    shoot(window.window(), "VorlithLibraryDragOver.png");
    g_signal_emit_by_name(area, "drag-leave", nullptr, GDK_CURRENT_TIME);
    EXPECT_FALSE(window.state().isDropTargeted);

    testing::clickWith(display, 3, card);
    // The menu hangs on the card's window, which outlives the card when the grid is built again.
    GList* menus = gtk_menu_get_for_attach_widget(gtk_widget_get_toplevel(card));
    ASSERT_NE(menus, nullptr) << "no menu opened";
    // The list belongs to GTK and must not be freed here, unlike the one from
    // gtk_container_get_children.
    GtkWidget* menu = GTK_WIDGET(menus->data);
    EXPECT_TRUE(testing::pumpUntil([&] { return gtk_widget_get_mapped(menu); }, display));
    // An open menu holds a grab on the pointer, so it has to close before the double click can
    // reach the card.
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));

    testing::clickWith(display, 1, card, 2);
    EXPECT_TRUE(testing::pumpUntil(
        [&] {
            // The display may have no entry until the choice is applied, so contains() has to come
            // before at().
            const auto& displays = model.settings->displays;
            return displays.contains("P") && displays.at("P").wallpaperID == forest.id;
        },
        display))
        << "a double click chose it";
}

TEST_F(LibraryWindowX11, TheAddressSheetShowsTheRefusalAndClosesOnSuccess) {
    for (auto language : {Language::chinese, Language::english}) {
        Localization::setLanguage(language);
        const bool chinese = language == Language::chinese;
        AppModelHarness harness;
        auto& model = harness.make();
        auto& importer = *harness.services.importer;
        LibraryWindow window(model);
        ASSERT_TRUE(testing::showAndDraw(window.window(), display));
        gtk_button_clicked(GTK_BUTTON(window.addURLButton()));
        AddURLSheet* sheet = window.addURLSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_TRUE(window.state().isAddingURL);
        // With an empty field there is nothing to add. Any text enables the button, even the ftp
        // address below: judging it is left to the importer.
        EXPECT_FALSE(gtk_widget_get_sensitive(sheet->addButton()));
        gtk_entry_set_text(sheet->field(), "ftp://example.com");
        EXPECT_TRUE(gtk_widget_get_sensitive(sheet->addButton()));
        // Makes the importer answer the next address with this refusal, which the sheet then shows
        // while staying open.
        importer.webAnswer = chinese ? "请输入有效的网址（http 或 https）" : "Enter a valid address (http or https)";
        gtk_widget_activate(GTK_WIDGET(sheet->field()));
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(sheet->errorLabel())));
        shoot(GTK_WINDOW(sheet->dialog()), chinese ? "VorlithAddURLSheet.zh.png" : "VorlithAddURLSheet.en.png");
        gtk_entry_set_text(sheet->field(), "example.com");
        // Editing the address takes the old error away before another attempt is made.
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(sheet->errorLabel())));
        importer.webAnswer.reset();
        gtk_button_clicked(GTK_BUTTON(sheet->addButton()));
        // The sheet closes through the main loop after success. `sheet` is not used past this
        // point, since the window no longer has it.
        ASSERT_TRUE(testing::pumpUntil([&] { return window.addURLSheet() == nullptr; }, display));
        EXPECT_FALSE(window.state().isAddingURL);
        // Both attempts reached the importer, in order and exactly as typed: no scheme was put
        // before the second.
        EXPECT_THAT(importer.webURLs, ::testing::ElementsAre("ftp://example.com", "example.com"));
    }
}

TEST_F(LibraryWindowX11, TheFallbackWindowCarriesTheMenuAndItsShortcuts) {
    for (auto language : {Language::chinese, Language::english}) {
        Localization::setLanguage(language);
        const bool chinese = language == Language::chinese;
        AppModelHarness harness;
        auto& model = harness.make();
        int settings = 0, library = 0, terminations = 0;
        model.onTerminate = [&] { ++terminations; };
        // Declared before the item that is given its path, so the folder outlives the item.
        testing::TemporaryFolder icons;
        MenuBarItem item(MenuBarContent(
                             model, [&] { ++library; }, [&] { ++settings; }),
                         MenuBarLabel(model.updateChecker()), MenuBarItem::Presentation::window, icons.path());
        // The update and the pause come after the item is built, so the checks below show that an
        // existing window follows the model.
        harness.services.updateChecker->offer(UpdateRelease{"2.0.0", "3", ""});
        model.togglePause();
        settle();
        ASSERT_NE(item.window(), nullptr);
        EXPECT_TRUE(item.showsDot());
        shoot(item.window(), chinese ? "VorlithMenuWindow.zh.png" : "VorlithMenuWindow.en.png");
        EXPECT_TRUE(testing::showsText(GTK_WIDGET(item.window()), chinese ? "继续播放" : "Resume"));
        EXPECT_TRUE(testing::showsText(GTK_WIDGET(item.window()), chinese ? "有新版本 2.0.0…" : "New Version 2.0.0…"));

        // Ctrl+comma must open the settings and Ctrl+Q must terminate. Both end in the counters
        // above, so quitting does not end the test process.
        testing::pressKey(item.window(), GDK_KEY_comma, GDK_CONTROL_MASK);
        testing::pressKey(item.window(), GDK_KEY_q, GDK_CONTROL_MASK);
        EXPECT_EQ(settings, 1);
        EXPECT_EQ(terminations, 1);
        // Choosing a row through its button.
        const auto rows = item.rows();
        // rows() and rowWidgets() run in parallel, so the index of a title also finds its button.
        // Walking a copy of the rows keeps the loop steady if a click changes the menu.
        for (std::size_t index = 0; index < rows.size(); ++index)
            if (rows[index].title == (chinese ? "打开壁纸库" : "Open Library"))
                gtk_button_clicked(GTK_BUTTON(item.rowWidgets()[index]));
        EXPECT_EQ(library, 1);
    }
}

}  // namespace
}  // namespace vorlith
