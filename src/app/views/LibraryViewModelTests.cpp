/*
 * Exercises the window's state, the add-address sheet, the import rows and the displays panel
 * without creating a single widget. Most tests prepare an AppModelHarness with displays or
 * wallpapers, let it make the model, and then compare what the view models return. The importer
 * behind them records what it is handed, so a test can check both the answer and the call. Where
 * exact texts are compared, the language is set beforehand, because it is shared through
 * Localization and not held by the model.
 */
#include "app/views/LibraryViewModel.h"

#include "app/model/AppModelTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlith {
namespace {

using testing::AppModelHarness;
using ::testing::ElementsAre;

// Walks one view model through no choice, a choice, unplugging, plugging back in and no display at
// all. A change to harness.connected reaches the model through refreshDisplays, so the call
// follows every change.
TEST(LibraryViewModel, TheTargetDisplayIsTheChosenOneWhileConnectedElseThePrimary) {
    AppModelHarness harness;
    harness.connected = {testing::makeDisplay("P", 1, true), testing::makeDisplay("S", 2, false, 1920)};
    auto& model = harness.make();
    model.refreshDisplays(false);
    LibraryViewModel state(model);
    // Nothing is chosen yet, so the lookup falls through to the primary display.
    EXPECT_EQ(state.targetDisplay()->id, "P");
    state.selectedDisplayID = "S";
    EXPECT_EQ(state.targetDisplay()->id, "S");

    // Unplugged, the chosen display gives way to the primary without being forgotten.
    harness.connected = {testing::makeDisplay("P", 1, true)};
    model.refreshDisplays(false);
    EXPECT_EQ(state.targetDisplay()->id, "P");
    // The choice itself has to survive; otherwise the display could not take over again on its
    // return below.
    EXPECT_EQ(state.selectedDisplayID, "S");
    harness.connected = {testing::makeDisplay("P", 1, true), testing::makeDisplay("S", 2, false, 1920)};
    model.refreshDisplays(false);
    EXPECT_EQ(state.targetDisplay()->id, "S");

    // With the list empty, neither the chosen id nor a primary display can be found.
    harness.connected = {};
    model.refreshDisplays(false);
    EXPECT_FALSE(state.targetDisplay());
}

// Follows rename, new playlist and delete in one sequence on the same model, so later steps depend
// on earlier ones: the playlist made for "Hill" is what brings up the longer delete text.
TEST(LibraryViewModel, DialogsOpenPrefilledAndConfirmThroughTheModel) {
    AppModelHarness harness;
    Localization::setLanguage(Language::chinese);
    auto sea = harness.addItem("Sea");
    auto hill = harness.addItem("Hill");
    auto& model = harness.make();
    LibraryViewModel state(model);

    state.beginRename(sea);
    EXPECT_EQ(state.newName, "Sea");
    state.newName = "   ";
    state.confirmRename();
    state.newName = "Ocean";
    // Confirming leaves the stored wallpaper in place; the test clears it as the closing dialog
    // would.
    state.renaming.reset();
    state.beginRename(sea);
    // The view model passes the name on with its spaces and line break, so the "Ocean" found below
    // shows that the model's side trims it.
    state.newName = "  Ocean \n";
    state.confirmRename();
    // Reads the model anew on each call, which lets the same helper check the list after the
    // rename and after the delete.
    auto names = [&] {
        std::vector<std::string> list;
        for (const auto& item : model.items.get()) list.push_back(item.name);
        return list;
    };
    EXPECT_THAT(names(), ::testing::UnorderedElementsAre("Ocean", "Hill"));

    // An emptied name takes the model's next free default name.
    state.beginNewPlaylist(hill);
    EXPECT_EQ(state.newPlaylistName, "播放列表 1");
    EXPECT_EQ(state.newPlaylistMessage(), "新的播放列表会包含“Hill”。");
    state.newPlaylistName = "";
    state.confirmNewPlaylist();
    // Stops the test here if the list is empty, since front() on an empty list would be undefined.
    ASSERT_EQ(model.playlists->size(), 1U);
    EXPECT_EQ(model.playlists->front().name, "播放列表 1");
    EXPECT_THAT(model.playlists->front().itemIDs, ElementsAre(hill.id));
    EXPECT_EQ(state.selectedPlaylistID, model.playlists->front().id);
    // Creating a playlist selects it but does not switch the window to the playlists page.
    EXPECT_EQ(state.page, LibraryViewModel::Page::wallpapers);

    // The longer warning only for a wallpaper some playlist lists.
    state.beginDelete(hill);
    EXPECT_EQ(state.deleteTitle(), "删除“Hill”？");
    EXPECT_EQ(state.deleteMessage(), "壁纸文件会从壁纸库中移除，也会从所在的播放列表中移除，此操作无法撤销。");
    // The local copy of this wallpaper still carries the name "Sea". Fetching it by id from the
    // model gets the renamed one, which the title checked below needs.
    for (const auto& item : model.items.get())
        if (item.id == sea.id) state.beginDelete(item);
    EXPECT_EQ(state.deleteMessage(), "壁纸文件会从壁纸库中移除，此操作无法撤销。");
    Localization::setLanguage(Language::english);
    // The same pending delete now reads in English, as the title is built on each call and not
    // stored when the dialog opens.
    EXPECT_EQ(state.deleteTitle(), "Delete “Ocean”?");
    state.confirmDelete();
    EXPECT_THAT(names(), ElementsAre("Hill"));
}

// Uses the display that is not primary, so that the selection must come from the call and cannot
// be the fallback.
TEST(LibraryViewModel, EditingPropertiesSelectsOpensAndRevealsTheDisplay) {
    AppModelHarness harness;
    harness.connected = {testing::makeDisplay("P", 1, true), testing::makeDisplay("S", 2, false, 1920)};
    auto item = harness.addItem("Sea");
    auto& model = harness.make();
    model.refreshDisplays(false);
    LibraryViewModel state(model);
    state.editProperties(item, model.displays->back());
    EXPECT_EQ(state.selectedDisplayID, "S");
    EXPECT_EQ(state.expandedProperties, std::set<std::string>{"S"});
    // Taking the request returns the id and empties it in one step, so one request causes one
    // scroll.
    EXPECT_EQ(DisplayPanelModel::takeReveal(state.revealedProperties), "S");
    EXPECT_FALSE(state.revealedProperties);
    // The same request again is a change again.
    state.editProperties(item, model.displays->back());
    EXPECT_EQ(DisplayPanelModel::takeReveal(state.revealedProperties), "S");
    // The ids are held in a set, so opening the same display twice leaves one entry.
    EXPECT_EQ(state.expandedProperties.size(), 1U);
}

// Checks the parser by itself on a table of URIs first, then what drop() makes of mixed lists.
TEST(LibraryViewModel, OnlyLocalFileURIsAreDroppedInTheirOrder) {
    struct Case {
        std::string uri;
        std::optional<std::string> file;
    };
    // The accepted forms cover an upper-case scheme, an empty host, localhost and a path with no
    // host part. The escapes "%E5%A3%81" and "%E7%BA%B8" are three UTF-8 bytes each and decode to
    // one character each. The refusals cover a remote host, a cut-off escape, a non-hex escape, a
    // zero byte, a relative path, another scheme and an empty text.
    const Case cases[] = {
        {"file:///home/a/Sea.mp4", "/home/a/Sea.mp4"},
        {"FILE:///home/a/x", "/home/a/x"},
        {"file://localhost/tmp/a%20b.png", "/tmp/a b.png"},
        {"file:/tmp/short", "/tmp/short"},
        {"file:///tmp/%E5%A3%81%E7%BA%B8", "/tmp/壁纸"},
        {"file:///tmp/page.html#top", "/tmp/page.html"},
        {"file://server/share/a.png", std::nullopt},
        {"file:///tmp/bad%2", std::nullopt},
        {"file:///tmp/bad%zz", std::nullopt},
        {"file:///tmp/nul%00", std::nullopt},
        {"file:relative", std::nullopt},
        {"https://example.com/a.png", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto file = LibraryViewModel::localFile(c.uri);
        // The path is turned into a string so that both sides are optional strings; the URI is
        // added to the message to tell which entry failed.
        EXPECT_EQ(file ? std::optional(file->string()) : std::nullopt, c.file) << c.uri;
    }

    AppModelHarness harness;
    auto& model = harness.make();
    LibraryViewModel state(model);
    auto& importer = *harness.services.importer;
    // Web addresses are not local files, even one ending in ".mp4", so nothing may reach the
    // importer.
    EXPECT_FALSE(state.drop({"https://example.com/", "http://example.com/a.mp4"}));
    EXPECT_TRUE(importer.importedFiles.empty());
    EXPECT_TRUE(state.drop({"file:///b/folder", "https://x.org/", "file:///a/one.png"}));
    // One entry is one importFiles call: both files arrive together, in the order dropped, with
    // the web address between them left out.
    ASSERT_EQ(importer.importedFiles.size(), 1U);
    EXPECT_THAT(importer.importedFiles[0],
                ElementsAre(std::filesystem::path("/b/folder"), std::filesystem::path("/a/one.png")));
}

// An empty choice gives the chooser's message in both languages without calling the importer; a
// real choice gives no message and arrives as one batch.
TEST(LibraryViewModel, ImportingWithNothingChosenSaysSoAndImportsNothing) {
    AppModelHarness harness;
    auto& model = harness.make();
    LibraryViewModel state(model);
    auto& importer = *harness.services.importer;
    struct Case {
        Language language;
        const char* expected;
    };
    for (const Case& c : {Case{Language::chinese, "没有选中要导入的文件：先在列表里选中文件或文件夹，再点「导入」"},
                          Case{Language::english,
                               "Nothing is selected: select the files or folders to import in the list, then click "
                               "“Import”"}}) {
        Localization::setLanguage(c.language);
        EXPECT_EQ(state.importChosen({}), std::optional<std::string>(c.expected));
    }
    // Clears the language the loop set, which would otherwise carry over to tests run later in the
    // same process.
    Localization::setLanguage(std::nullopt);
    EXPECT_TRUE(importer.importedFiles.empty());
    EXPECT_EQ(state.importChosen({"/a/one.png", "/b/folder"}), std::nullopt);
    ASSERT_EQ(importer.importedFiles.size(), 1U);
    EXPECT_THAT(importer.importedFiles[0],
                ElementsAre(std::filesystem::path("/a/one.png"), std::filesystem::path("/b/folder")));
}

// webAnswer is the fake's reply: while it holds a text every submission is refused with it, and
// once reset they are accepted.
TEST(AddURLSheetModel, TheAddressIsTrimmedAndARefusalShowsUntilTheNextEdit) {
    testing::FakeImportService importer;
    AddURLSheetModel sheet(importer);
    EXPECT_FALSE(sheet.canAdd());
    sheet.setText(" \t ");
    EXPECT_FALSE(sheet.canAdd());
    // An ideographic space, a no-break space and a line separator: all of them count as blank, so
    // nothing is left to add.
    sheet.setText("\u3000\u00A0\u2028");
    EXPECT_FALSE(sheet.canAdd());
    // Return still submits; the service refuses the empty address.
    importer.webAnswer = "请输入有效的网址（http 或 https）";
    EXPECT_FALSE(sheet.add());
    EXPECT_EQ(sheet.errorMessage(), importer.webAnswer);
    sheet.setText("ftp://example.com");
    // The edit alone clears the error; the fake would still refuse, as the next add() shows.
    EXPECT_FALSE(sheet.errorMessage());
    EXPECT_TRUE(sheet.canAdd());
    EXPECT_FALSE(sheet.add());
    // A refusal keeps the typed address, so the user can correct it.
    EXPECT_EQ(sheet.text(), "ftp://example.com");
    importer.webAnswer.reset();
    sheet.setText("\n  example.com \t\n");
    EXPECT_TRUE(sheet.add());
    // Pasted from a page or a chat: no-break and ideographic spaces around it.
    sheet.setText("\u00A0bücher.example\u3000");
    EXPECT_TRUE(sheet.add());
    // Refused submissions are recorded as well, hence four entries. Each is the trimmed address,
    // and the first is empty.
    EXPECT_THAT(importer.webURLs, ElementsAre("", "ftp://example.com", "example.com", "bücher.example"));
}

// Runs every state except failure through one table, then checks a failed job apart, because its
// message moves from the status to the detail and its button dismisses.
TEST(ImportJobRow, EachStateHasItsStatusProgressAndButton) {
    using State = ImportJobState;
    using Progress = ImportJobRow::Progress;
    using Button = ImportJobRow::Button;
    struct Case {
        State state;
        // Decides whether the job below gets a convertedItemID, which only changes the wording of
        // the cancel button.
        bool conversion;
        std::optional<std::string> status;
        Progress progress;
        double fraction;
        Button button;
        std::string buttonLabel;
    };
    // Not a number cannot be a percentage, so that case must look the same as transcoding with no
    // progress reported.
    const double nan = std::nan("");
    // The percentages pin the rounding: 0.375 is 37.5 and reads 38%, and 0.005 is 0.5 and reads
    // 1%, while the bar's fraction stays unrounded.
    const Case cases[] = {
        {State::queued(), false, "等待中", Progress::indeterminate, 0, Button::cancel, "取消导入"},
        {State::queued(), true, "等待中", Progress::indeterminate, 0, Button::cancel, "取消转换"},
        {State::copying(), false, "正在复制…", Progress::indeterminate, 0, Button::cancel, "取消导入"},
        {State::extracting(), false, "正在解压…", Progress::indeterminate, 0, Button::cancel, "取消导入"},
        {State::transcoding(std::nullopt), true, "正在转码…", Progress::indeterminate, 0, Button::cancel, "取消转换"},
        {State::transcoding(0.375), false, "正在转码 38%", Progress::determinate, 0.375, Button::cancel, "取消导入"},
        {State::transcoding(0.005), false, "正在转码 1%", Progress::determinate, 0.005, Button::cancel, "取消导入"},
        // The text takes the fraction as reported; only the bar keeps to 0…1.
        {State::transcoding(1.2), false, "正在转码 120%", Progress::determinate, 1, Button::cancel, "取消导入"},
        {State::transcoding(nan), false, "正在转码…", Progress::indeterminate, 0, Button::cancel, "取消导入"},
        {State::generatingThumbnail(), false, "正在生成缩略图…", Progress::indeterminate, 0, Button::none, ""},
        {State::finished(), false, "已完成", Progress::determinate, 1, Button::none, ""},
    };
    Localization::setLanguage(Language::chinese);
    for (const auto& c : cases) {
        ImportJob job{Uuid::random(), "Sea.mp4", c.state, c.conversion ? std::optional(Uuid::random()) : std::nullopt};
        auto row = ImportJobRow::of(job);
        // Adds the expected status to any failure message inside the loop, which tells the entries
        // apart.
        SCOPED_TRACE(c.status.value_or("?"));
        EXPECT_FALSE(row.failed);
        EXPECT_EQ(row.name, "Sea.mp4");
        EXPECT_EQ(row.status, c.status);
        EXPECT_EQ(row.progress, c.progress);
        EXPECT_DOUBLE_EQ(row.fraction, c.fraction);
        EXPECT_EQ(row.button, c.button);
        EXPECT_EQ(row.buttonLabel, c.buttonLabel);
    }
    auto failed = ImportJobRow::of(ImportJob{Uuid::random(), "a.txt", State::failed("不支持的文件类型"), {}});
    EXPECT_TRUE(failed.failed);
    EXPECT_FALSE(failed.status);
    EXPECT_EQ(failed.detail, "不支持的文件类型");
    EXPECT_EQ(failed.button, Button::dismiss);
    EXPECT_EQ(failed.buttonLabel, "关闭");
    Localization::setLanguage(Language::english);
    EXPECT_EQ(ImportJobRow::statusText(State::transcoding(0.5)), "Converting 50%");
    Localization::setLanguage(std::nullopt);
}

// Starts with no display connected and sound on, then changes one thing at a time, so each notice
// is seen both present and absent.
TEST(DisplayPanelModel, NoticesAndSelectedCardsFollowTheModel) {
    AppModelHarness harness;
    Localization::setLanguage(Language::chinese);
    auto& model = harness.make();
    model.refreshDisplays(false);
    EXPECT_EQ(DisplayPanelModel::title(), "显示器");
    EXPECT_EQ(DisplayPanelModel::noDisplaysText(model), "没有检测到显示器");
    EXPECT_FALSE(DisplayPanelModel::muteNotice(model));
    model.toggleMuteAll();
    EXPECT_EQ(DisplayPanelModel::muteNotice(model), "已全部静音（在 Vorlith 菜单里取消）");

    harness.connected = {testing::makeDisplay("P", 1, true), testing::makeDisplay("S", 2, false, 1920)};
    model.refreshDisplays(false);
    EXPECT_FALSE(DisplayPanelModel::noDisplaysText(model));
    // Reduces the cards to their selection marks in display order, so one comparison covers both
    // which card is marked and how many there are.
    auto selected = [&](const std::optional<std::string>& id) {
        std::vector<bool> marks;
        for (const auto& card : DisplayPanelModel::cards(model, id)) marks.push_back(card.isSelected);
        return marks;
    };
    EXPECT_THAT(selected(std::nullopt), ElementsAre(false, false));
    EXPECT_THAT(selected("S"), ElementsAre(false, true));
    // An id left over from a display that is no longer connected must not mark another card, not
    // even the primary one.
    EXPECT_THAT(selected("gone"), ElementsAre(false, false));
}

}  // namespace
}  // namespace vorlith
