#pragma once

#include "core/models/DisplayConfig.h"
#include "core/models/DisplayInfo.h"
#include "core/models/Playlist.h"
#include "core/models/PlaylistStore.h"
#include "core/models/WallpaperItem.h"
#include "core/rotation/RotationEngine.h"
#include "platform/calendar/Calendar.h"
#include "platform/runtime/Scheduler.h"
#include "platform/system/SystemEventSignal.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorlith {

// The system events that make the rotation controller look again at once. Any may be
// missing; those given must outlive the controller.
struct RotationSystemEvents {
    platform::SystemEventSignal* wake = nullptr;
    platform::SystemEventSignal* clockChange = nullptr;
    platform::SystemEventSignal* timeZoneChange = nullptr;
};

// Runs the playlists on the connected displays: one rotation per display, or one shared
// by every display of a synced playlist; their progress saved through the playlist store;
// one timer armed for the earliest due switch; switches on video loop ends, unlock or
// launch, requests for the next wallpaper; a re-evaluation when the clock is set, the
// zone changes or the machine wakes. Main thread only.
class RotationController {
public:
    // One running rotation as the controller sees it.
    struct Rotation {
        // As read at the last update, its interval raised to a minute when lower.
        Playlist playlist;
        // The playlist's items that can play now, in playlist order.
        std::vector<Uuid> available;
        // The key of an interval rotation's saved state; none for a time-of-day one.
        std::optional<std::string> key;
        Uuid itemID;
        std::optional<Date> nextSwitch;

        friend bool operator==(const Rotation&, const Rotation&) = default;
    };

    // The user's calendar as of now; asked on every update so a new zone takes effect.
    using CalendarSource = std::function<std::shared_ptr<const platform::Calendar>()>;

    using SystemEvents = RotationSystemEvents;

    // `store` and `scheduler` must outlive the controller. The clock is the scheduler's
    // wall clock; the random source stays the engine's own outside tests.
    RotationController(PlaylistStore& store, platform::Scheduler& scheduler, CalendarSource calendar,
                       SystemEvents events = {}, RandomSource random = RotationEngine::systemRandom);
    ~RotationController();
    RotationController(const RotationController&) = delete;
    RotationController& operator=(const RotationController&) = delete;

    // Called after every re-evaluation the controller starts by itself: a timer, a clock,
    // zone or wake event, and an explicit switch that did switch something.
    std::function<void()> onChange;

    // The displays paused now; read by the next update.
    std::set<std::string, std::less<>> pausedDisplays;

    // Takes the displays (in display order), their saved configurations and the playable
    // items, updates, and returns the item each display with a rotation shows now. Never
    // calls `onChange`.
    std::map<std::string, Uuid> resolve(const std::vector<DisplayInfo>& displays,
                                        const std::map<std::string, DisplayConfig>& configs,
                                        const std::vector<WallpaperItem>& items);

    // The running rotation of each display that shows a playlist item.
    const std::map<std::string, Rotation, std::less<>>& active() const { return active_; }
    // The interval rotations, one per key, in display order.
    std::vector<Rotation> intervalRotations() const;

    // Moves every interval rotation whose playlist advances on unlock, unless it switched
    // in the last 10 seconds.
    void advanceOnUnlockOrLaunch();
    // The video on `displayID` finished a loop; switches it when its playlist waits for it.
    void videoDidFinishLoop(std::string_view displayID);
    // The next wallpaper on one display.
    void advance(std::string_view displayID);
    // The next wallpaper on every interval rotation.
    void advanceAll();

    // The due date the armed timer is for; none while no timer runs.
    const std::optional<Date>& timerDate() const { return timerDate_; }

    // A loop end this soon after a switch belongs to the item that was replaced.
    static constexpr double kLoopEndGrace = 1.0;
    // An unlock or launch this soon after a switch leaves the rotation alone.
    static constexpr double kUnlockGrace = 10.0;

private:
    std::optional<Playlist> playlistFor(const DisplayInfo& display) const;
    void update();
    std::optional<Rotation> intervalRotation(const Playlist& playlist, std::vector<Uuid> available,
                                             const std::string& key, Date now);
    std::optional<Date> dueTime(const Playlist& playlist, const RotationState& state, std::size_t availableCount,
                                const std::string& key, bool unpaused, Date now);
    void advance(const std::vector<Rotation>& rotations);
    bool justSwitched(const Rotation& rotation, double within) const;
    void armTimer(Date now);
    void timerFired();
    void clockDidJump();
    void persist(const RotationState& state, const std::string& key);
    Date now() const;

    PlaylistStore& store_;
    platform::Scheduler& scheduler_;
    CalendarSource calendar_;
    RandomSource random_;

    std::vector<DisplayInfo> displays_;
    std::map<std::string, DisplayConfig> configs_;
    std::unordered_map<Uuid, WallpaperItem> items_;
    std::map<std::string, Date> pausedWaitSince_;
    std::map<std::string, Rotation, std::less<>> active_;
    platform::Timer timer_;
    std::optional<Date> timerDate_;
    std::vector<platform::SystemEventSignal::Subscription> observers_;
};

}  // namespace vorlith
