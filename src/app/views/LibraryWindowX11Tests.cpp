#include "app/model/AppModelTestSupport.h"
#include "app/views/LibraryWindow.h"
#include "app/views/MenuBarItem.h"
#include "app/views/ViewsTestSupport.h"
#include "testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlith {
namespace {

using testing::AppModelHarness;

class LibraryWindowX11 : public platform::testing::GtkOnXvfbTest {
protected:
    void TearDown() override {
        Localization::setLanguage(std::nullopt);
        GtkOnXvfbTest::TearDown();
    }
    // The whole window as it shows now, written under `name` for a person to look at.
    void shoot(GtkWindow* window, const std::string& name) {
        ASSERT_TRUE(testing::showAndDraw(window, display));
        XWindowAttributes attributes;
        ASSERT_TRUE(XGetWindowAttributes(display, testing::xidOf(window), &attributes));
        screenshot(testing::xidOf(window), attributes.width, attributes.height, name);
    }
    void settle() {
        for (int round = 0; round < 50 && g_main_context_iteration(nullptr, FALSE); ++round) {
        }
    }
};

TEST_F(LibraryWindowX11, TheEmptyLibraryInvitesADropInEitherLanguage) {
    for (auto language : {Language::chinese, Language::english}) {
        Localization::setLanguage(language);
        AppModelHarness harness;
        harness.connected = {testing::makeDisplay("P", 1, true)};
        auto& model = harness.make();
        model.refreshDisplays(false);
        LibraryWindow window(model);
        const bool chinese = language == Language::chinese;
        EXPECT_STREQ(gtk_window_get_title(window.window()), chinese ? "Vorlith 壁纸库" : "Vorlith Library");
        shoot(window.window(), chinese ? "VorlithLibraryEmpty.zh.png" : "VorlithLibraryEmpty.en.png");
        EXPECT_TRUE(gtk_widget_get_mapped(window.emptyState()));
        EXPECT_TRUE(testing::showsText(window.emptyState(),
                                       chinese ? "把视频、图片、动图、网页文件夹或 Wallpaper Engine 壁纸拖到这里"
                                               : "Drop videos, images, animated images, web folders or Wallpaper "
                                                 "Engine wallpapers here"));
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
    testing::dropURIs(window.wallpaperArea(), {"https://example.com/a.mp4"});
    EXPECT_TRUE(importer.importedFiles.empty());
    testing::dropURIs(window.wallpaperArea(), {"file:///tmp/b%20c.png", "https://x.org/", "file:///tmp/folder"});
    ASSERT_EQ(importer.importedFiles.size(), 1U);
    EXPECT_THAT(importer.importedFiles[0],
                ::testing::ElementsAre(std::filesystem::path("/tmp/b c.png"), std::filesystem::path("/tmp/folder")));
    EXPECT_FALSE(window.state().isDropTargeted);

    // The chooser picks files and folders, several at once, with the import button ours.
    gtk_button_clicked(GTK_BUTTON(window.importButton()));
    ASSERT_NE(window.dialog(), nullptr);
    ASSERT_TRUE(GTK_IS_FILE_CHOOSER(window.dialog()));
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(window.dialog())));
    gtk_dialog_response(window.dialog(), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(window.dialog(), nullptr);
    EXPECT_EQ(importer.importedFiles.size(), 1U);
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
        EXPECT_GE(window.cardWidth(), LibraryWindow::kMinimumCardWidth);
        EXPECT_LE(window.cardWidth(), LibraryWindow::kMaximumCardWidth);
        EXPECT_TRUE(testing::showsText(GTK_WIDGET(window.grid()), "Forest at dawn"));
        EXPECT_TRUE(testing::showsText(window.jobsBar().widget(), chinese ? "正在转码 38%" : "Converting 38%"));

        // Cancel the running job, close the failed one.
        ASSERT_EQ(window.jobsBar().buttons().size(), 3U);
        EXPECT_STREQ(gtk_widget_get_tooltip_text(window.jobsBar().buttons()[0]),
                     chinese ? "取消导入" : "Cancel import");
        gtk_button_clicked(GTK_BUTTON(window.jobsBar().buttons()[0]));
        gtk_button_clicked(GTK_BUTTON(window.jobsBar().buttons()[1]));
        EXPECT_EQ(importer.cancelled.size(), 1U);
        EXPECT_EQ(importer.dismissed.size(), 1U);
        importer.setJobs({});
        settle();
        EXPECT_FALSE(window.showsJobsBar());

        // The rename dialog opens prefilled; Return renames.
        const WallpaperItem sea = model.items->back();
        window.rename(sea);
        ASSERT_NE(window.dialogField(), nullptr);
        EXPECT_STREQ(gtk_entry_get_text(window.dialogField()), sea.name.c_str());
        gtk_entry_set_text(window.dialogField(), "Ocean");
        shoot(GTK_WINDOW(window.dialog()), "VorlithRenameDialog" + suffix);
        gtk_widget_activate(GTK_WIDGET(window.dialogField()));
        EXPECT_EQ(window.dialog(), nullptr);
        EXPECT_FALSE(window.state().renaming);
        settle();
        EXPECT_TRUE(testing::showsText(GTK_WIDGET(window.grid()), "Ocean"));

        // The delete dialog asks first; cancelling keeps the wallpaper.
        window.remove(model.items->front());
        ASSERT_NE(window.dialog(), nullptr);
        shoot(GTK_WINDOW(window.dialog()), "VorlithDeleteDialog" + suffix);
        gtk_dialog_response(window.dialog(), GTK_RESPONSE_CANCEL);
        EXPECT_EQ(model.items->size(), 5U);
        EXPECT_FALSE(window.state().deleting);
        window.remove(model.items->front());
        gtk_dialog_response(window.dialog(), GTK_RESPONSE_OK);
        EXPECT_EQ(model.items->size(), 4U);

        // A new playlist from a wallpaper.
        window.newPlaylist(model.items->front());
        ASSERT_NE(window.dialogField(), nullptr);
        EXPECT_STREQ(gtk_entry_get_text(window.dialogField()), chinese ? "播放列表 1" : "Playlist 1");
        gtk_widget_activate(GTK_WIDGET(window.dialogField()));
        ASSERT_EQ(model.playlists->size(), 1U);
        EXPECT_EQ(window.state().selectedPlaylistID, model.playlists->front().id);
    }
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
        EXPECT_FALSE(gtk_widget_get_sensitive(sheet->addButton()));
        gtk_entry_set_text(sheet->field(), "ftp://example.com");
        EXPECT_TRUE(gtk_widget_get_sensitive(sheet->addButton()));
        importer.webAnswer = chinese ? "请输入有效的网址（http 或 https）" : "Enter a valid address (http or https)";
        gtk_widget_activate(GTK_WIDGET(sheet->field()));
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(sheet->errorLabel())));
        shoot(GTK_WINDOW(sheet->dialog()), chinese ? "VorlithAddURLSheet.zh.png" : "VorlithAddURLSheet.en.png");
        gtk_entry_set_text(sheet->field(), "example.com");
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(sheet->errorLabel())));
        importer.webAnswer.reset();
        gtk_button_clicked(GTK_BUTTON(sheet->addButton()));
        ASSERT_TRUE(testing::pumpUntil([&] { return window.addURLSheet() == nullptr; }, display));
        EXPECT_FALSE(window.state().isAddingURL);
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
        testing::TemporaryFolder icons;
        MenuBarItem item(MenuBarContent(
                             model, [&] { ++library; }, [&] { ++settings; }),
                         MenuBarLabel(model.updateChecker()), MenuBarItem::Presentation::window, icons.path());
        harness.services.updateChecker->offer(UpdateRelease{"2.0.0", "3", ""});
        model.togglePause();
        settle();
        ASSERT_NE(item.window(), nullptr);
        EXPECT_TRUE(item.showsDot());
        shoot(item.window(), chinese ? "VorlithMenuWindow.zh.png" : "VorlithMenuWindow.en.png");
        EXPECT_TRUE(testing::showsText(GTK_WIDGET(item.window()), chinese ? "继续播放" : "Resume"));
        EXPECT_TRUE(testing::showsText(GTK_WIDGET(item.window()), chinese ? "有新版本 2.0.0…" : "New Version 2.0.0…"));

        testing::pressKey(item.window(), GDK_KEY_comma, GDK_CONTROL_MASK);
        testing::pressKey(item.window(), GDK_KEY_q, GDK_CONTROL_MASK);
        EXPECT_EQ(settings, 1);
        EXPECT_EQ(terminations, 1);
        // Choosing a row through its button.
        const auto rows = item.rows();
        for (std::size_t index = 0; index < rows.size(); ++index)
            if (rows[index].title == (chinese ? "打开壁纸库" : "Open Library"))
                gtk_button_clicked(GTK_BUTTON(item.rowWidgets()[index]));
        EXPECT_EQ(library, 1);
    }
}

}  // namespace
}  // namespace vorlith
