/*
 * Runs the models behind the playlist views against a test AppModel and checks their texts,
 * selection, saved data and timing without building a widget. A typical test adds library items,
 * stores playlists that refer to their ids, makes the model, acts through a page, editor, sheet or
 * card, and reads the result back from the model or from the saved playlists. An editor sees a
 * changed playlist only after setPlaylist, so tests either call it or rely on the editor being
 * behind. Timed behaviour is driven by advancing a loop by hand, which makes limits exact to the
 * millisecond.
 */
#include "app/views/DisplayCardModel.h"
#include "app/views/PlaylistEditorModel.h"
#include "app/views/PlaylistsPageModel.h"

#include "app/model/AppModelTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlith {
namespace {

using testing::AppModelHarness;
using testing::makeDisplay;
using testing::makePlaylist;
using testing::savedPlaylists;
using testing::writePlaylists;
using ::testing::ElementsAre;

// Flattens a menu to one string per entry, so a single assertion covers order, titles and state: a
// disabled entry stands in parentheses, a destructive one ends in " !", and a separator becomes a
// dash.
std::vector<std::string> entryLines(const std::vector<MenuEntry>& entries) {
    std::vector<std::string> lines;
    for (const auto& entry : entries) {
        if (entry.kind == MenuEntry::Kind::separator) {
            lines.emplace_back("—");
            continue;
        }
        lines.push_back((entry.enabled ? entry.title : "(" + entry.title + ")") + (entry.destructive ? " !" : ""));
    }
    return lines;
}

std::vector<std::string> namesOf(const std::vector<WallpaperItem>& items) {
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item.name);
    return names;
}

TEST(PlaylistEditorModel, IntervalNamesCutToWholeMinutesOrHours) {
    Localization::setLanguage(Language::chinese);
    // 90 / 60 is 1.5 and is cut to 1. 3599 is the last whole second told in minutes and 3600 the
    // first told in hours. 30 gives 0, which shows that nothing is rounded up.
    const std::pair<double, const char*> cases[] = {
        {60, "1 分钟"},   {90, "1 分钟"},     {3599, "59 分钟"},      {3600, "1 小时"},
        {5400, "1 小时"}, {86400, "24 小时"}, {2 * 86400, "48 小时"}, {30, "0 分钟"},
    };
    for (const auto& [seconds, expected] : cases) EXPECT_EQ(PlaylistEditorModel::intervalName(seconds), expected);
    // Only a hand-edited file holds these; they must show without failing.
    EXPECT_FALSE(PlaylistEditorModel::intervalName(std::numeric_limits<double>::infinity()).empty());
    // NaN fails the hour comparison, so it takes the minutes form with a count of 0.
    EXPECT_FALSE(PlaylistEditorModel::intervalName(std::nan("")).empty());
    // Divided by 3600 this is still finite, about 2.8e296, so the check for infinity lets it
    // through and only the clamp keeps the integer cast in range.
    EXPECT_FALSE(PlaylistEditorModel::intervalName(1e300).empty());
    Localization::setLanguage(Language::english);
    // 900 / 60 = 15 and 7200 / 3600 = 2; the same two Chinese keys give the English forms once the
    // language has changed.
    EXPECT_EQ(PlaylistEditorModel::intervalName(900), "15 min");
    EXPECT_EQ(PlaylistEditorModel::intervalName(7200), "2 h");
    // The language is a static setting, so it is put back for whatever runs next in this process.
    Localization::setLanguage(std::nullopt);
}

TEST(PlaylistEditorModel, IntervalOptionsAreThePresetsWithAnOddValueSortedIn) {
    // 900 is a preset, so nine values come back. 600 below is not one and becomes a tenth, between
    // 300 and 900.
    EXPECT_THAT(PlaylistEditorModel::intervalOptions(900),
                ElementsAre(60, 300, 900, 1800, 3600, 7200, 21600, 43200, 86400));
    EXPECT_THAT(PlaylistEditorModel::intervalOptions(600),
                ElementsAre(60, 300, 600, 900, 1800, 3600, 7200, 21600, 43200, 86400));
}

// selection lives in the harness because the page model works on the caller's variable: a test can
// read what the page chose and also change it from outside.
struct PlaylistsHarness : AppModelHarness {
    std::optional<Uuid> selection;
    AppModel& makeWith(const std::vector<Playlist>& lists) {
        // Stored before make() so that the new model starts with these playlists; an empty
        // argument leaves the store untouched.
        if (!lists.empty()) writePlaylists(paths, lists);
        connected = {makeDisplay("A", 1, true), makeDisplay("B", 2, false, 1920)};
        make();
        model->refreshDisplays(false);
        return *model;
    }
};

TEST(PlaylistsPageModel, RowsCountTheLibraryItemsAndTellTheModeAndUse) {
    PlaylistsHarness harness;
    Localization::setLanguage(Language::chinese);
    auto one = harness.addItem("One");
    // One id is in the library and the other is random. The row below says 1, so an id without a
    // library item is not counted.
    auto used = makePlaylist("Used", {one.id, Uuid::random()});
    auto day = makePlaylist("Day", {}, PlaylistMode::timeOfDay);
    auto& model = harness.makeWith({used, day});
    // Applied to B alone, which is enough for the row to count as in use.
    model.applyPlaylist(used.id, "B");
    PlaylistsPageModel page(model, harness.selection);
    auto rows = page.rows();
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].detail, "1 张 · 定时轮换");
    EXPECT_TRUE(rows[0].isInUse);
    EXPECT_FALSE(rows[0].isTimeOfDay);
    EXPECT_EQ(rows[1].detail, "0 张 · 按时段");
    EXPECT_FALSE(rows[1].isInUse);
    EXPECT_TRUE(rows[1].isTimeOfDay);

    EXPECT_THAT(entryLines(page.menu(used)), ElementsAre("设为「Display 1」的播放列表", "设为「Display 2」的播放列表",
                                                         "应用到所有显示器", "—", "重命名…", "—", "删除… !"));
    // Entry 2 follows the two display entries and applies to all. It takes display B away from the
    // first playlist, which is why that one has no display to warn about further down.
    page.menu(day)[2].action();
    EXPECT_EQ(model.config(harness.connected[0]).playlistID, day.id);
    EXPECT_EQ(model.config(harness.connected[1]).playlistID, day.id);

    // The delete confirmation's message says what happens to displays that use it.
    page.menu(day).back().action();
    // The menu's last entry has only asked: it set deleting, and both texts are built from that
    // value.
    EXPECT_EQ(page.deleteTitle(), "删除播放列表“Day”？");
    EXPECT_EQ(page.deleteMessage(), "列表中的壁纸不会被删除。正在使用它的显示器将恢复为系统壁纸。");
    // Set directly to turn the question to a playlist no display uses any more, so the sentence
    // about displays drops out.
    page.deleting = used;
    EXPECT_EQ(page.deleteMessage(), "列表中的壁纸不会被删除。");

    // No display: no display entries and no way to apply to all.
    harness.connected.clear();
    // Emptying connected changes only the harness; the refresh carries it into the model.
    model.refreshDisplays(false);
    EXPECT_THAT(entryLines(page.menu(used)), ElementsAre("(应用到所有显示器)", "—", "重命名…", "—", "删除… !"));
}

TEST(PlaylistsPageModel, TheSelectionFollowsCreatingAndDeleting) {
    PlaylistsHarness harness;
    Localization::setLanguage(Language::chinese);
    auto& model = harness.makeWith({});
    PlaylistsPageModel page(model, harness.selection);
    // With no playlist there is nothing to select, and neither call may invent a selection.
    page.selectFirstIfNeeded();
    page.playlistsChanged();
    EXPECT_EQ(harness.selection, std::nullopt);
    EXPECT_FALSE(page.canDeleteSelected());

    // The test calls playlistsChanged itself after a change to the list, and looks at the
    // selection only after that.
    page.create();
    page.playlistsChanged();
    ASSERT_TRUE(harness.selection);
    EXPECT_EQ(page.selectedPlaylist()->name, "播放列表 1");
    const auto first = *harness.selection;
    page.create();
    page.playlistsChanged();
    EXPECT_EQ(page.selectedPlaylist()->name, "播放列表 2");
    const auto second = *harness.selection;

    // Renaming keeps the selection; an empty name changes nothing.
    page.beginRename(*page.selectedPlaylist());
    // beginRename fills newName with the current name, so the rename starts from the old text.
    EXPECT_EQ(page.newName, "播放列表 2");
    // The blanks around the name must not reach the playlist: it ends up as "Evening".
    page.newName = "  Evening ";
    page.confirmRename();
    page.playlistsChanged();
    EXPECT_EQ(harness.selection, second);
    EXPECT_EQ(page.selectedPlaylist()->name, "Evening");
    page.newName = "   ";
    page.confirmRename();
    EXPECT_EQ(page.selectedPlaylist()->name, "Evening");

    // Deleting one that is not selected leaves the selection alone.
    harness.selection = second;
    // Set directly, because askDeleteSelected would take the selected playlist, which is the
    // second one.
    page.deleting = model.playlist(first);
    page.confirmDelete();
    page.playlistsChanged();
    EXPECT_EQ(harness.selection, second);
    // Two playlists are left after this, and the new one is selected, so the next deletion hits
    // the selection itself.
    page.create();
    page.playlistsChanged();
    const auto third = *harness.selection;
    // Deleting the selected one selects the first remaining one.
    page.askDeleteSelected();
    ASSERT_TRUE(page.deleting);
    // Asking only records the playlist; it stays in the model until confirmDelete.
    EXPECT_EQ(page.deleting->id, third);
    page.confirmDelete();
    page.playlistsChanged();
    EXPECT_EQ(harness.selection, second);
    // This is the last playlist, so the selection has to end up empty instead of holding the id of
    // a deleted one.
    page.askDeleteSelected();
    page.confirmDelete();
    page.playlistsChanged();
    EXPECT_EQ(harness.selection, std::nullopt);

    // A remembered selection that names nothing cannot be deleted and gives way when the page shows.
    page.create();
    // Overwrites the selection with an id that no playlist has, as a remembered value might be.
    harness.selection = Uuid::random();
    EXPECT_FALSE(page.canDeleteSelected());
    page.askDeleteSelected();
    EXPECT_EQ(page.deleting, std::nullopt);
    page.selectFirstIfNeeded();
    // The only playlist left is the one just created, so it has to be the front one.
    EXPECT_EQ(harness.selection, model.playlists->front().id);
}

TEST(AddWallpapersSheetModel, PicksAreAddedInLibraryOrderAndHeldItemsCannotBePicked) {
    PlaylistsHarness harness;
    Localization::setLanguage(Language::chinese);
    auto a = harness.addItem("A");
    auto b = harness.addItem("B");
    auto c = harness.addItem("C");
    auto d = harness.addItem("D");
    // B is held from the start, which makes it the one item the sheet must refuse.
    auto list = makePlaylist("List", {b.id});
    auto& model = harness.makeWith({list});
    AddWallpapersSheetModel sheet(model, list);
    EXPECT_EQ(sheet.title(), "添加壁纸到「List」");
    EXPECT_EQ(sheet.addTitle(), "添加");
    EXPECT_FALSE(sheet.canAdd());
    sheet.toggle(b.id);
    EXPECT_FALSE(sheet.isPicked(b.id)) << "already in the playlist";
    sheet.toggle(a.id);
    sheet.toggle(c.id);
    sheet.toggle(d.id);
    // The second toggle takes C back, so A and D remain and the button counts 2.
    sheet.toggle(c.id);
    EXPECT_EQ(sheet.addTitle(), "添加 2 张");
    // The picks go after B, which the list already held. D comes before A by library order
    // although A was toggled first.
    sheet.add();
    // The library lists the newest first: D, C, B, A.
    EXPECT_THAT(namesOf(model.wallpapers(*model.playlist(list.id))), ElementsAre("B", "D", "A"));
}

TEST(PlaylistTileDrop, OnlyAnIdentifierMovesAWallpaper) {
    PlaylistsHarness harness;
    auto a = harness.addItem("A");
    auto b = harness.addItem("B");
    auto c = harness.addItem("C");
    auto list = makePlaylist("List", {a.id, b.id, c.id});
    auto& model = harness.makeWith({list});
    // Reads the playlist from the model on each call, since list keeps the order from before the
    // drops.
    auto order = [&] { return namesOf(model.wallpapers(*model.playlist(list.id))); };
    // The text does not parse as an id, so the drop is turned down and nothing moves.
    EXPECT_FALSE(dropOnPlaylistTile(model, "not an id", b.id, list.id));
    // A moves down from index 0 to B's index 1, and B closes the gap.
    EXPECT_TRUE(dropOnPlaylistTile(model, a.id.toString(), b.id, list.id));
    EXPECT_THAT(order(), ElementsAre("B", "A", "C"));
    // Moving down again: B takes C's index 2 and ends up behind it.
    EXPECT_TRUE(dropOnPlaylistTile(model, b.id.toString(), c.id, list.id));
    EXPECT_THAT(order(), ElementsAre("A", "C", "B"));
    // Moving up: B takes A's index 0 and ends up in front of it.
    EXPECT_TRUE(dropOnPlaylistTile(model, b.id.toString(), a.id, list.id));
    EXPECT_THAT(order(), ElementsAre("B", "A", "C"));
    // True means only that the text was an id. Dropping a tile on itself, or an id the list does
    // not hold, is accepted and leaves the order alone.
    EXPECT_TRUE(dropOnPlaylistTile(model, a.id.toString(), a.id, list.id));
    EXPECT_TRUE(dropOnPlaylistTile(model, Uuid::random().toString(), a.id, list.id));
    EXPECT_THAT(order(), ElementsAre("B", "A", "C"));
}

TEST(PlaylistEditorModel, EveryControlWritesFromTheStoresCopyAndOnlyRealChanges) {
    PlaylistsHarness harness;
    Localization::setLanguage(Language::chinese);
    auto a = harness.addItem("A");
    auto list = makePlaylist("List", {a.id});
    auto& model = harness.makeWith({list});
    PlaylistEditorModel editor(model, list);
    EXPECT_EQ(editor.usedBy(), std::nullopt);
    // One wallpaper is too few to reorder, so there is no hint; one library item is enough to
    // offer adding.
    EXPECT_EQ(editor.footer(), std::nullopt);
    EXPECT_TRUE(editor.canAddWallpapers());
    // The count so far is the baseline, because making the harness may already have applied
    // something.
    const auto applies = harness.manager().applied.size();
    editor.setInterval(list.interval);
    editor.setOrder(list.order);
    EXPECT_EQ(harness.manager().applied.size(), applies) << "the shown value writes nothing";

    // Two changes before the editor gets the new value: both stay.
    editor.setInterval(60);
    // The editor still holds the list from before setInterval. If edit wrote that copy back, the
    // interval of 60 would be lost here.
    editor.setOrder(PlaylistOrder::shuffle);
    editor.setWaitForVideoEnd(true);
    editor.setAdvanceOnUnlock(true);
    editor.setSyncDisplays(false);
    // Read from the saved playlists, not from the editor, whose copy has seen none of these
    // changes.
    auto saved = savedPlaylists(harness.paths).front();
    EXPECT_EQ(saved.interval, 60);
    EXPECT_EQ(saved.order, PlaylistOrder::shuffle);
    EXPECT_TRUE(saved.waitForVideoEnd && saved.advanceOnUnlock && !saved.syncDisplays);

    // The mode hides the interval options but keeps them.
    editor.setMode(PlaylistMode::timeOfDay);
    editor.setMode(PlaylistMode::interval);
    EXPECT_EQ(savedPlaylists(harness.paths).front().interval, 60);

    model.applyPlaylist(list.id, "A");
    model.applyPlaylist(list.id, "B");
    // usedBy asks the model each time, so the new displays show up without a setPlaylist.
    EXPECT_EQ(editor.usedBy(), "Display 1、Display 2");

    // A playlist deleted meanwhile takes no writes.
    model.deletePlaylist(list.id);
    // The editor still holds the deleted playlist's id; the write must neither fail nor bring the
    // playlist back.
    editor.setInterval(300);
    EXPECT_TRUE(savedPlaylists(harness.paths).empty());
}

TEST(PlaylistEditorModel, TheNameCommitsTrimmedAndFollowsThePlaylistWhileUnfocused) {
    PlaylistsHarness harness;
    auto list = makePlaylist("List", {});
    auto& model = harness.makeWith({list});
    PlaylistEditorModel editor(model, list);
    EXPECT_EQ(editor.name, "List");
    editor.isNameFocused = true;
    editor.name = "  Morning  ";
    editor.commitName();  // Return: renamed, the field keeps the typed text
    EXPECT_EQ(model.playlist(list.id)->name, "Morning");
    // The new name, "Morning", differs from the "List" the editor holds, so only the focus keeps
    // the field from being replaced.
    editor.setPlaylist(*model.playlist(list.id));
    EXPECT_EQ(editor.name, "  Morning  ");
    editor.isNameFocused = false;
    model.renamePlaylist(list.id, "Night");
    // The editor took over "Morning" in the previous call even though the field did not show it,
    // so "Night" counts as a change.
    editor.setPlaylist(*model.playlist(list.id));
    EXPECT_EQ(editor.name, "Night");
    // A blank name puts the current one back and writes nothing.
    editor.name = " \n ";
    // The line break counts as white space too, so nothing is left after trimming.
    editor.commitName();
    EXPECT_EQ(editor.name, "Night");
    EXPECT_EQ(savedPlaylists(harness.paths).front().name, "Night");
}

TEST(PlaylistEditorModel, SlotsAreListedByStartAndChooseAmongThePlaylistsWallpapers) {
    PlaylistsHarness harness;
    Localization::setLanguage(Language::chinese);
    auto a = harness.addItem("A");
    auto b = harness.addItem("B");
    auto list = makePlaylist("Day", {a.id, b.id}, PlaylistMode::timeOfDay);
    list.timeSlots[3].startMinute = 540;  // the night slot now starts with the day slot
    // An id the playlist does not hold, used below to check how such a slot is shown and kept.
    list.timeSlots[2].itemID = Uuid::random();
    auto& model = harness.makeWith({list});
    PlaylistEditorModel editor(model, list);
    std::vector<std::string> order;
    for (const auto& slot : editor.sortedSlots()) order.push_back(slot.displayName());
    // Day and night both start at 540. Day is stored at index 1 and night at index 3, so the
    // stable sort lists day first.
    EXPECT_THAT(order, ElementsAre("早上", "白天", "夜里", "傍晚"));
    auto choices = editor.slotChoices();
    // The automatic choice, the separator, A and B.
    ASSERT_EQ(choices.size(), 4U);
    EXPECT_EQ(choices[0].title, "自动（列表第一张）");
    EXPECT_TRUE(choices[1].isSeparator);
    EXPECT_FALSE(choices[0].isSeparator || choices[2].isSeparator || choices[3].isSeparator);
    EXPECT_EQ(choices[3].title, "B");
    EXPECT_EQ(editor.slotChoice(list.timeSlots[2]), std::nullopt) << "an item not in the playlist";

    const auto morning = list.timeSlots[0].id;
    // 600 is later than the two slots at 540 and still before the evening, so the morning row
    // moves to third place.
    editor.updateSlot(morning, [](TimeSlot& slot) { slot.startMinute = 600; });
    // sortedSlots reads the editor's own copy, so the new start shows only after this.
    editor.setPlaylist(*model.playlist(list.id));
    order.clear();
    for (const auto& slot : editor.sortedSlots()) order.push_back(slot.displayName());
    EXPECT_THAT(order, ElementsAre("白天", "夜里", "早上", "傍晚"));
    editor.updateSlot(morning, [&](TimeSlot& slot) { slot.itemID = b.id; });
    // The morning slot is still at index 0 in the saved list: sorting orders the rows, not the
    // stored slots.
    EXPECT_EQ(savedPlaylists(harness.paths).front().timeSlots[0].itemID, b.id);
    EXPECT_EQ(savedPlaylists(harness.paths).front().timeSlots[2].itemID, list.timeSlots[2].itemID)
        << "a row leaves an unknown item alone";

    // Without wallpapers only the automatic choice, and no separator.
    PlaylistEditorModel empty(model, makePlaylist("Empty", {}, PlaylistMode::timeOfDay));
    // This playlist was never given to the store; the choices are worked out from the editor's own
    // copy.
    ASSERT_EQ(empty.slotChoices().size(), 1U);
    EXPECT_FALSE(empty.slotChoices()[0].isSeparator);
}

TEST(SlotStartPicker, EditsWaitAndWriteOnceWithTheLastValue) {
    testing::ManualLoop loop;
    std::vector<std::int64_t> commits;
    {
        SlotStartPicker picker(loop, 360, [&](std::int64_t minute) { commits.push_back(minute); });
        // Five edits 100 ms apart. Each restarts the 500 ms wait, so none of the first four gets
        // written.
        for (std::int64_t minute : {361, 362, 363, 364, 365}) {
            picker.edit(minute);
            loop.advance(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(picker.shownMinute(), 365);
        // 100 ms have already passed since the last edit; 399 more make 499, one short of the
        // wait.
        loop.advance(std::chrono::milliseconds(399));
        EXPECT_TRUE(commits.empty());
        loop.advance(std::chrono::milliseconds(1));
        EXPECT_THAT(commits, ElementsAre(365));

        // Focused: two seconds, or at once on focus loss.
        picker.setStartMinute(365);
        // Set before the edit, because edit picks the delay when it starts the timer.
        picker.isFocused = true;
        picker.edit(400);
        loop.advance(std::chrono::milliseconds(1999));
        EXPECT_EQ(commits.size(), 1U);
        loop.advance(std::chrono::milliseconds(1));
        EXPECT_THAT(commits, ElementsAre(365, 400));
        // The picker does not adopt a written value by itself, so the test does what its owner
        // would do.
        picker.setStartMinute(400);
        picker.edit(410);
        // Changing the flag writes nothing; the commitEdit call after it does.
        picker.isFocused = false;
        picker.commitEdit();
        EXPECT_THAT(commits, ElementsAre(365, 400, 410));
        picker.setStartMinute(410);

        // Set and set back before the write: nothing to write.
        picker.edit(500);
        // Equal to the current start, so the timer still fires but the callback is not called.
        picker.edit(410);
        loop.advance(std::chrono::seconds(3));
        EXPECT_EQ(commits.size(), 3U);
        // Going away writes what is pending.
        picker.edit(420);
    }
    // The picker was destroyed at the closing brace, and its destructor wrote 420 without any time
    // passing.
    EXPECT_THAT(commits, ElementsAre(365, 400, 410, 420));
    // Longer than either delay: a timer left running by the destroyed picker would fire now.
    loop.advance(std::chrono::seconds(3));
    EXPECT_EQ(commits.size(), 4U);
}

TEST(SlotStartPicker, MinutesRoundTripThroughTheFirstOfJanuary2001) {
    for (const char* zone : {"UTC", "Asia/Shanghai", "America/New_York"}) {
        // 0 and 1439 are the two ends of the day. None of these zones changes its clocks on that
        // date, so each minute names one instant.
        for (std::int64_t minute : {0, 1, 360, 1020, 1439}) {
            const auto date = SlotStartPicker::date(minute, zone);
            EXPECT_EQ(SlotStartPicker::minute(date, zone), minute) << zone;
        }
    }
    // The date lies on 2001-01-01 in the zone: 00:00 in Shanghai is 16:00 UTC the day before.
    EXPECT_EQ(formatIsoDate(SlotStartPicker::date(0, "Asia/Shanghai")), "2000-12-31T16:00:00Z");
    EXPECT_EQ(formatIsoDate(SlotStartPicker::date(1439, "UTC")), "2001-01-01T23:59:00Z");
}

TEST(PlaylistRotation, AThreeItemShufflePlaylistMovesOnAfterItsInterval) {
    PlaylistsHarness harness;
    Localization::setLanguage(Language::chinese);
    std::vector<Uuid> ids;
    // Three items, so that after leaving one the shuffle still has two to choose from.
    for (const char* name : {"A", "B", "C"}) ids.push_back(harness.addItem(name).id);
    auto& model = harness.makeWith({});
    // Started as the application starts it: the rotation's switches reach the displays.
    model.start();
    PlaylistsPageModel page(model, harness.selection);
    page.create();
    // This copy is taken while the playlist is empty and is not refreshed after the sheet adds to
    // it. The later writes must still keep the three wallpapers.
    PlaylistEditorModel editor(model, *page.selectedPlaylist());
    AddWallpapersSheetModel sheet(model, editor.playlist());
    for (const auto& id : ids) sheet.toggle(id);
    sheet.add();
    editor.setInterval(60);
    editor.setOrder(PlaylistOrder::shuffle);
    // The first entry applies the playlist to the first display, the one the card below shows.
    page.menu(*page.selectedPlaylist())[0].action();

    // The card reads the harness's fake clock in UTC, so its text depends on neither the machine's
    // time nor its zone.
    DisplayCardModel card(model, harness.connected[0],
                          UserClock{.now = [&] { return harness.loop.fakeClock().wallNow(); },
                                    .zoneID = [] { return std::string("UTC"); }});
    const auto before = card.item();
    ASSERT_TRUE(before);
    const auto next = model.nextSwitchDates->at("A");
    // No time has passed since the start, so the first switch is exactly one interval away.
    EXPECT_EQ(next - harness.loop.fakeClock().wallNow(), std::chrono::seconds(60));
    ASSERT_TRUE(card.nextSwitchText(*card.playlist(), before));
    EXPECT_TRUE(card.nextSwitchText(*card.playlist(), before)->starts_with("下次切换 "));
    EXPECT_TRUE(card.canShowNext());

    harness.loop.advance(std::chrono::seconds(60));
    const auto after = card.item();
    ASSERT_TRUE(after);
    // Without that rule a random pick among three could land on the same item and this would fail
    // now and then.
    EXPECT_NE(after->id, before->id) << "a shuffle never repeats the item it leaves";
    // The switch starts a new full interval, counted from the moment it happened.
    EXPECT_EQ(model.nextSwitchDates->at("A") - harness.loop.fakeClock().wallNow(), std::chrono::seconds(60));
    // The next button moves on at once.
    card.showNext();
    EXPECT_NE(card.item()->id, after->id);
}

}  // namespace
}  // namespace vorlith
