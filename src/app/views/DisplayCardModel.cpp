/*
 * Turns the app model's state for one display into the titles, flags, lists and notes its card
 * shows, and passes the card's actions back to the model. Configuration, wallpaper and playlist
 * are looked up again on each call, so an answer is as fresh as the model. What the card tracks
 * itself is the choosing flag and the wallpaper and playlist ids it last saw. `setShowsPlaylist`
 * raises or drops that flag, and `observeConfig`, called at each redraw, drops it once either id
 * has changed.
 */
#include "app/views/DisplayCardModel.h"

#include "app/views/MenuBarContent.h"
#include "app/views/WallpaperTags.h"
#include "core/pause/PausePolicy.h"
#include "platform/calendar/DateFormat.h"
#include "platform/calendar/IcuCalendar.h"
#include "platform/i18n/Localization.h"

#include <algorithm>
#include <memory>

namespace vorlith {

namespace {

// The separator is itself a translated text. It goes before a name only when text is already
// there, so one name stays bare and two give "A、B" in Chinese.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    const std::string separator = tr("、");
    for (const auto& name : names) text += (text.empty() ? "" : separator) + name;
    return text;
}

// A text looked up under a key of its own, with the Chinese text as its default.
std::string keyed(std::string_view key, std::string_view chinese) {
    // Chinese never reaches the lookup, so such a key needs entries for the other languages only.
    // The `tr` calls below use the Chinese text itself as the key.
    return Localization::current() == Language::chinese ? std::string(chinese) : tr(key);
}

// The card's scans one after another, as each ends.
void scanCardItemsInTurn(AppModel& model, std::shared_ptr<const std::vector<WallpaperItem>> list, std::size_t next) {
    if (next >= list->size()) return;
    // The next scan is asked for only in the callback of the one before, so one chain has at most
    // one scan under way. The callback shares ownership of the list and holds no card, so the
    // chain goes on after the card model is gone; the app model must still be there.
    model.scanKnownDifferences((*list)[next], false,
                               [&model, list, next] { scanCardItemsInTurn(model, list, next + 1); });
}

}  // namespace

// `now` keeps its default, and the zone is read on each call, so a user who changes zone gets the
// new one at the next text.
UserClock UserClock::system() {
    return UserClock{.zoneID = [] { return platform::IcuCalendar::systemZoneID(); }};
}

DisplayCardModel::DisplayCardModel(AppModel& model, DisplayInfo display, UserClock clock)
    : model_(model), display_(std::move(display)), clock_(std::move(clock)) {
    // Starting from the present ids keeps the first `observeConfig` from taking a wallpaper that
    // was there all along for a change, which would end a choosing just begun.
    const auto current = config();
    seenWallpaperID_ = current.wallpaperID;
    seenPlaylistID_ = current.playlistID;
}

DisplayConfig DisplayCardModel::config() const { return model_.config(display_); }

std::optional<WallpaperItem> DisplayCardModel::item() const { return model_.wallpaper(display_); }

// None also when the configured id no longer names a playlist. `showsPlaylist` goes by the id
// alone, so the card then stays on the playlist side without a playlist.
std::optional<Playlist> DisplayCardModel::playlist() const {
    const auto id = config().playlistID;
    return id ? model_.playlist(*id) : std::nullopt;
}

std::vector<WallpaperItem> DisplayCardModel::items() const {
    if (auto list = playlist()) return model_.wallpapers(*list);
    if (auto shown = item()) return {*shown};
    return {};
}

bool DisplayCardModel::silent() const {
    const auto all = items();
    // `none_of` holds for an empty list, so the emptiness test comes first: with nothing shown the
    // card does not count as silent. An image and a GIF give true, an image and a video false.
    return !all.empty() && std::none_of(all.begin(), all.end(), [](const auto& item) { return item.hasAudio(); });
}

bool DisplayCardModel::allWeb() const {
    const auto all = items();
    return !all.empty() &&
           std::all_of(all.begin(), all.end(), [](const auto& item) { return item.kind == WallpaperKind::web; });
}

std::vector<PauseReason> DisplayCardModel::reasons() const {
    // A pause in force is no news on a display that shows nothing, so the policy is not asked.
    if (!item()) return {};
    return PausePolicy::reasons(display_.id, model_.settings.get(), model_.conditions.get());
}

std::string DisplayCardModel::contentTitle(bool playlist) {
    return playlist ? keyed("DisplayContent.playlist", "播放列表") : keyed("DisplayContent.wallpaper", "壁纸");
}

std::optional<std::string> DisplayCardModel::differencesNotice(const AppModel& model,
                                                               const std::optional<WallpaperItem>& item) {
    if (!item) return std::nullopt;
    auto notice = differencesNote(model.shownDifferences(*item));
    if (notice.empty()) return std::nullopt;
    return notice;
}

std::optional<std::string> DisplayCardModel::stillLine(const AppModel& model,
                                                       const std::optional<WallpaperItem>& item) {
    if (!item) return std::nullopt;
    return model.stillText(*item);
}

void DisplayCardModel::scanDifferences() {
    auto list = std::make_shared<std::vector<WallpaperItem>>();
    // The shown wallpaper goes in front and usually comes again from `items`: a playlist S, V, F
    // showing S gives S, S, V, F. The second visit relies on the model not scanning again what it
    // knows. The list is a copy, so later playlist edits do not reach a running chain.
    if (auto shown = item()) list->push_back(*shown);
    for (auto& listed : items()) list->push_back(std::move(listed));
    scanCardItemsInTurn(model_, std::move(list), 0);
}

std::optional<std::string> DisplayCardModel::pauseLine() const {
    const auto why = reasons();
    if (why.empty()) return std::nullopt;
    return MenuBarContent::pauseLine(why);
}

std::string DisplayCardModel::clearTitle() const { return tr(config().playlistID ? "清除播放列表" : "清除壁纸"); }

void DisplayCardModel::clear() { model_.clearWallpaper(display_.id); }

void DisplayCardModel::setShowsPlaylist(bool playlist) {
    const auto current = config();
    if (playlist) {
        // With a playlist running the card is on this side already, so the flag is needed only
        // without one.
        isChoosingPlaylist_ = !current.playlistID.has_value();
        return;
    }
    // Dropped before the early return, so backing out of the choosing changes the flag and saves
    // nothing.
    isChoosingPlaylist_ = false;
    if (!current.playlistID) return;
    if (auto shown = item())
        model_.apply(*shown, display_.id);
    else
        model_.clearWallpaper(display_.id);
}

// Compares with the ids of the previous call and then stores the present ones. Choosing a playlist
// over a single wallpaper changes both, so the next redraw ends the choosing.
void DisplayCardModel::observeConfig() {
    const auto current = config();
    if (current.wallpaperID != seenWallpaperID_ || current.playlistID != seenPlaylistID_) isChoosingPlaylist_ = false;
    seenWallpaperID_ = current.wallpaperID;
    seenPlaylistID_ = current.playlistID;
}

std::optional<std::string> DisplayCardModel::noPlaylistsNote() const {
    if (!model_.playlists->empty()) return std::nullopt;
    return tr("还没有播放列表，可以在「播放列表」页新建。");
}

std::vector<DisplayCardModel::ChooserEntry> DisplayCardModel::chooserEntries() const {
    std::vector<ChooserEntry> entries;
    // The entry without an id stands for "nothing chosen" and matches `chosenPlaylistID` being
    // none; `choosePlaylist` ignores it. One stored playlist thus gives two entries before the
    // choice and one after.
    if (!playlist()) entries.push_back({std::nullopt, tr("选择播放列表…")});
    for (const auto& list : model_.playlists.get()) entries.push_back({list.id, list.name});
    return entries;
}

std::optional<Uuid> DisplayCardModel::chosenPlaylistID() const {
    if (auto list = playlist()) return list->id;
    return std::nullopt;
}

void DisplayCardModel::choosePlaylist(const std::optional<Uuid>& playlistID) {
    if (!playlistID) return;
    model_.applyPlaylist(*playlistID, display_.id);
}

std::string DisplayCardModel::choosingNote() { return tr("选择播放列表后替换当前壁纸"); }

bool DisplayCardModel::showsSwitchRow() const {
    const auto list = playlist();
    return list && (list->mode == PlaylistMode::interval || nextSwitchText(*list, item()).has_value());
}

bool DisplayCardModel::showsNextButton() const {
    const auto list = playlist();
    return list && list->mode == PlaylistMode::interval;
}

bool DisplayCardModel::canShowNext() const {
    const auto list = playlist();
    return list && model_.canShowNextWallpaper(*list);
}

void DisplayCardModel::showNext() { model_.showNextWallpaper(display_.id); }

std::optional<std::string> DisplayCardModel::nextSwitchText(const Playlist& list,
                                                            const std::optional<WallpaperItem>& shown) const {
    const auto& dates = model_.nextSwitchDates.get();
    const auto found = dates.find(display_.id);
    // Without a date only one case can still be told: an interval playlist that waits for the
    // video now shown and has another wallpaper to go to.
    if (found == dates.end()) {
        if (list.mode == PlaylistMode::interval && list.waitForVideoEnd && shown &&
            shown->kind == WallpaperKind::video && model_.canShowNextWallpaper(list))
            return tr("视频播完后切换");
        return std::nullopt;
    }
    const platform::WallInstant date = found->second;
    const platform::DateFormat format(Localization::current() == Language::chinese ? "zh_CN" : "en_US",
                                      clock_.zoneID ? clock_.zoneID() : std::string("UTC"));
    const std::string time = format.shortTime(date);
    if (list.mode == PlaylistMode::timeOfDay) {
        // The switch is matched to a slot by its minute of the day in the user's zone: 06:00 is
        // minute 360. A time that starts no slot, such as 10:15 (615), is told without a name.
        const auto minute = format.minuteOfDay(date);
        for (const auto& slot : list.timeSlots)
            if (slot.startMinute == minute) return tr("%@ %@ 切换", slot.displayName(), time);
        return tr("%@ 切换", time);
    }
    // Calendar days in the user's zone, not spans of 24 hours: from 20:00 to midnight is already
    // 1, "tomorrow". Counts other than 0 and 1 get the full date.
    const auto days = format.daysBetween(clock_.now(), date);
    if (days == 0) return tr("下次切换 %@", time);
    if (days == 1) return tr("下次切换 明天 %@", time);
    return tr("下次切换 %@", format.abbreviatedDateTime(date));
}

std::optional<DisplayCardModel::PropertiesSection> DisplayCardModel::properties() const {
    const auto edited = model_.propertiesWallpaper(display_);
    if (!edited) return std::nullopt;
    const auto shown = item();
    const bool isShown = shown && shown->id == edited->id;
    PropertiesSection section{.edited = *edited};
    const auto choices = model_.propertiesChoices(display_);
    for (const auto& choice : choices)
        section.choices.push_back(
            {choice.id, shown && shown->id == choice.id ? tr("%@（当前）", choice.name) : choice.name});
    std::vector<std::string> others;
    for (const auto& other : model_.displaysShowing(*edited))
        if (other.id != display_.id) others.push_back(other.name);
    // Without choices there is no playlist to follow, and these notes are left out. The shown
    // wallpaper is tested first, so one that was picked and has since come up reads as shown.
    if (!choices.empty()) {
        if (isShown)
            section.notes.push_back(tr("正在显示的这张；播放列表换到下一张时，这里跟着换"));
        else if (model_.isPropertiesPick(*edited, display_))
            section.notes.push_back(tr("改动先保存，播放列表换到这张时生效；到时这里又跟着播放列表换"));
        else if (shown)
            section.notes.push_back(tr("正在显示的“%@”没有可调的参数；播放列表换到下一张时，这里跟着换", shown->name));
    }
    if (!others.empty())
        section.notes.push_back(isShown ? tr("也用在：%@", joined(others))
                                        : tr("现在显示在：%@，改动在那里马上生效", joined(others)));
    return section;
}

void DisplayCardModel::pickProperties(const Uuid& itemID) {
    const auto edited = model_.propertiesWallpaper(display_);
    if (edited && edited->id == itemID) return;
    // The id is looked up among the present choices, so one that has left them since the chooser
    // was drawn does nothing.
    for (const auto& choice : model_.propertiesChoices(display_))
        if (choice.id == itemID) return model_.pickPropertiesWallpaper(choice, display_);
}

}  // namespace vorlith
