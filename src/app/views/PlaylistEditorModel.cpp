/*
 * Turns a playlist into the texts, lists and choices an editor shows, and sends each change to
 * AppModel by playlist id. The copy held here changes only in setPlaylist, so after a write the
 * slots and the choices still describe the old value until the new one is handed in. The start
 * picker stands apart: it keeps one edited minute, restarts a timer on each edit, and gives the
 * minute to its callback from the timer, an explicit commit or the destructor.
 */
#include "app/views/PlaylistEditorModel.h"

#include "platform/base/Text.h"
#include "platform/calendar/DateFormat.h"
#include "platform/i18n/Localization.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorlith {

// name is declared before playlist_, so it is copied from the parameter before the move empties
// it.
PlaylistEditorModel::PlaylistEditorModel(AppModel& model, Playlist playlist)
    : name(playlist.name), model_(model), playlist_(std::move(playlist)) {}

std::string PlaylistEditorModel::intervalName(double seconds) {
    // Written as a negation so that NaN, for which the comparison is false, counts as minutes.
    const bool minutes = !(seconds >= 3600);
    double count = std::trunc(seconds / (minutes ? 60 : 3600));
    // Only a hand-edited file holds such a value; it is shown at the edge of the range.
    constexpr double largest = 9.2e18;
    if (!std::isfinite(count)) count = std::isnan(count) ? 0 : largest;
    // Keeps the cast below in range: a 64-bit integer ends near 9.22e18, and 1e300 seconds would
    // overflow it.
    count = std::clamp(count, -largest, largest);
    return tr(minutes ? "%lld 分钟" : "%lld 小时", static_cast<long long>(count));
}

std::vector<double> PlaylistEditorModel::intervalOptions(double interval) {
    std::vector<double> options(Playlist::intervalPresets.begin(), Playlist::intervalPresets.end());
    // 600 is none of the presets and gets sorted in; 900 is found and adds nothing. NaN stays out
    // because it equals nothing and would break the order std::sort relies on.
    if (std::find(options.begin(), options.end(), interval) == options.end() && !std::isnan(interval)) {
        options.push_back(interval);
        std::sort(options.begin(), options.end());
    }
    return options;
}

void PlaylistEditorModel::setPlaylist(Playlist playlist) {
    // Compares with the previous playlist, not with the field, so a new interval alone leaves
    // unsaved typing in place.
    if (playlist.name != playlist_.name && !isNameFocused) name = playlist.name;
    playlist_ = std::move(playlist);
}

std::optional<std::string> PlaylistEditorModel::usedBy() const {
    const auto displays = model_.displaysUsingPlaylist(playlist_.id);
    if (displays.empty()) return std::nullopt;
    std::string names;
    const std::string separator = tr("、");
    for (const auto& display : displays) names += (names.empty() ? "" : separator) + display.name;
    return names;
}

std::string PlaylistEditorModel::emptyText() {
    return tr("列表里还没有壁纸。点「添加壁纸…」从壁纸库中选择，也可以在壁纸上右键选「添加到播放列表」。");
}

std::optional<std::string> PlaylistEditorModel::footer() const {
    if (wallpapers().size() < 2) return std::nullopt;
    return tr("拖动缩略图可以调整顺序。");
}

void PlaylistEditorModel::edit(const std::function<void(Playlist&)>& change) {
    model_.editPlaylist(playlist_.id, change);
}

void PlaylistEditorModel::commitName() {
    // Only the trimmed copy is compared and sent; the field keeps its blanks.
    const auto trimmed = std::string(platform::trimmed(name, platform::kUnicodeWhiteSpace));
    if (trimmed.empty()) {
        name = playlist_.name;
        return;
    }
    if (trimmed != playlist_.name) model_.renamePlaylist(playlist_.id, trimmed);
}

std::vector<TimeSlot> PlaylistEditorModel::sortedSlots() const {
    auto slots = playlist_.timeSlots;
    std::stable_sort(slots.begin(), slots.end(),
                     [](const TimeSlot& a, const TimeSlot& b) { return a.startMinute < b.startMinute; });
    return slots;
}

std::vector<PlaylistEditorModel::SlotChoice> PlaylistEditorModel::slotChoices() const {
    std::vector<SlotChoice> choices{{std::nullopt, tr("自动（列表第一张）")}};
    const auto items = wallpapers();
    // The separator has no itemID either, so isSeparator alone tells it from the automatic choice.
    if (!items.empty()) choices.push_back({std::nullopt, {}, true});
    for (const auto& item : items) choices.push_back({item.id, item.name});
    return choices;
}

std::optional<Uuid> PlaylistEditorModel::slotChoice(const TimeSlot& slot) const {
    if (!slot.itemID) return std::nullopt;
    for (const auto& item : wallpapers())
        if (item.id == *slot.itemID) return item.id;
    return std::nullopt;
}

void PlaylistEditorModel::updateSlot(const Uuid& slotID, const std::function<void(TimeSlot&)>& change) {
    // Looks the slot up in the list passed to the change, not in playlist_, which may be behind.
    // An unknown id changes nothing.
    edit([&](Playlist& list) {
        for (auto& slot : list.timeSlots)
            if (slot.id == slotID) return change(slot);
    });
}

SlotStartPicker::SlotStartPicker(platform::Scheduler& scheduler, std::int64_t startMinute,
                                 std::function<void(std::int64_t)> commit)
    : scheduler_(scheduler), startMinute_(startMinute), commit_(std::move(commit)) {}

// Going away writes a pending edit: the field must not lose what the user set.
SlotStartPicker::~SlotStartPicker() { commitEdit(); }

platform::WallInstant SlotStartPicker::date(std::int64_t minute, const std::string& zoneID) {
    const platform::DateFormat format("en_US", zoneID);
    // 1439 becomes 23 and 59.
    const auto hour = static_cast<std::int32_t>(minute / 60), rest = static_cast<std::int32_t>(minute % 60);
    return format.date(2001, 1, 1, hour, rest).value_or(std::chrono::system_clock::now());
}

std::int64_t SlotStartPicker::minute(platform::WallInstant date, const std::string& zoneID) {
    return platform::DateFormat("en_US", zoneID).minuteOfDay(date);
}

void SlotStartPicker::edit(std::int64_t minute) {
    editedMinute_ = minute;
    pendingCommit_.cancel();
    // The delay is fixed here, so a later change of focus does not alter a running wait. Capturing
    // this is sound because the destructor cancels the timer through commitEdit.
    pendingCommit_ = scheduler_.after(isFocused ? kFocusedDelay : kDelay, [this] { commitEdit(); });
}

void SlotStartPicker::commitEdit() {
    pendingCommit_.cancel();
    if (!editedMinute_) return;
    // Emptied before the callback runs, so a nested or second commit finds nothing to write.
    const auto minute = *std::exchange(editedMinute_, std::nullopt);
    // startMinute_ is not moved on here; until the owner calls setStartMinute, shownMinute falls
    // back to the old start.
    if (minute != startMinute_ && commit_) commit_(minute);
}

}  // namespace vorlith
