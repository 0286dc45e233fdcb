#pragma once

#include "app/model/AppModel.h"
#include "platform/runtime/Scheduler.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

// The playlist editor's rules apart from any toolkit: the name field's commit and sync,
// the texts, the interval choices, the slot rows' order and choices, and the one write by
// which every control saves a change.
class PlaylistEditorModel {
public:
    // `model` must outlive the editor model.
    PlaylistEditorModel(AppModel& model, Playlist playlist);

    // The one text form of a duration in seconds: whole minutes below an hour, else whole
    // hours, cut toward zero ("%lld 分钟", "%lld 小时").
    static std::string intervalName(double seconds);
    // The presets, with `interval` put among them in order when it is none of them.
    static std::vector<double> intervalOptions(double interval);

    const Playlist& playlist() const { return playlist_; }
    // The page hands in each new value of the same playlist; the name follows it while
    // the field has no focus.
    void setPlaylist(Playlist playlist);

    std::vector<WallpaperItem> wallpapers() const { return model_.wallpapers(playlist_); }
    // "正在使用" and the displays' names; none when no display uses it.
    std::optional<std::string> usedBy() const;
    bool canAddWallpapers() const { return !model_.items->empty(); }
    static std::string emptyText();
    // Only for two or more wallpapers.
    std::optional<std::string> footer() const;

    // Each control writes one field through the model's playlist write.
    void edit(const std::function<void(Playlist&)>& change);
    void setMode(PlaylistMode mode) {
        edit([=](Playlist& list) { list.mode = mode; });
    }
    void setInterval(double seconds) {
        edit([=](Playlist& list) { list.interval = seconds; });
    }
    void setOrder(PlaylistOrder order) {
        edit([=](Playlist& list) { list.order = order; });
    }
    void setWaitForVideoEnd(bool on) {
        edit([=](Playlist& list) { list.waitForVideoEnd = on; });
    }
    void setAdvanceOnUnlock(bool on) {
        edit([=](Playlist& list) { list.advanceOnUnlock = on; });
    }
    void setSyncDisplays(bool on) {
        edit([=](Playlist& list) { list.syncDisplays = on; });
    }

    // Return, focus loss and the editor going away: a blank name puts the current one
    // back; a changed one renames.
    void commitName();

    // The slots as listed: by start, equal starts in stored order.
    std::vector<TimeSlot> sortedSlots() const;
    struct SlotChoice {
        std::optional<Uuid> itemID;
        std::string title;
        // A line between the automatic choice and the wallpapers; nothing to choose.
        bool isSeparator = false;
    };
    // "自动（列表第一张）" first, then, when the playlist has wallpapers, a separator and
    // its wallpapers.
    std::vector<SlotChoice> slotChoices() const;
    // The slot's wallpaper when the playlist holds it, else the automatic choice.
    std::optional<Uuid> slotChoice(const TimeSlot& slot) const;
    void updateSlot(const Uuid& slotID, const std::function<void(TimeSlot&)>& change);

    std::string name;
    bool isAddingWallpapers = false;
    bool isNameFocused = false;

private:
    AppModel& model_;
    Playlist playlist_;
};

// A slot's start field: edits wait before they are written (2 s while the field has
// focus, 0.5 s otherwise), each edit restarting the wait; focus loss and the field going
// away write at once. Minutes reach the field as times of day on 2001-01-01.
class SlotStartPicker {
public:
    // `scheduler` must outlive the picker.
    SlotStartPicker(platform::Scheduler& scheduler, std::int64_t startMinute, std::function<void(std::int64_t)> commit);
    ~SlotStartPicker();
    SlotStartPicker(const SlotStartPicker&) = delete;
    SlotStartPicker& operator=(const SlotStartPicker&) = delete;

    static constexpr platform::Duration kFocusedDelay = std::chrono::seconds(2);
    static constexpr platform::Duration kDelay = std::chrono::milliseconds(500);

    // In the zone `zoneID`; now when the calendar cannot form the date.
    static platform::WallInstant date(std::int64_t minute, const std::string& zoneID);
    static std::int64_t minute(platform::WallInstant date, const std::string& zoneID);

    std::int64_t startMinute() const { return startMinute_; }
    void setStartMinute(std::int64_t minute) { startMinute_ = minute; }
    // What the field shows.
    std::int64_t shownMinute() const { return editedMinute_.value_or(startMinute_); }
    bool isFocused = false;

    void edit(std::int64_t minute);
    void commitEdit();

private:
    platform::Scheduler& scheduler_;
    std::int64_t startMinute_;
    std::function<void(std::int64_t)> commit_;
    std::optional<std::int64_t> editedMinute_;
    platform::Timer pendingCommit_;
};

}  // namespace vorlith
