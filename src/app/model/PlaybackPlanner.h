#pragma once

#include "app/model/DisplayPlayback.h"
#include "app/model/LiveScene.h"
#include "app/model/PropertiesPick.h"
#include "core/models/AppPaths.h"
#include "core/models/AppSettings.h"
#include "core/models/DisplayConfig.h"
#include "core/models/DisplayInfo.h"
#include "core/models/LibraryStore.h"
#include "core/models/Playlist.h"
#include "core/models/WallpaperItem.h"
#include "core/pause/PauseReason.h"
#include "core/pause/SystemConditions.h"
#include "core/rotation/RotationController.h"
#include "core/we/WEValue.h"
#include "platform/values/IsoDate.h"
#include "platform/values/Uuid.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorlith {

// The model's state that decides what the displays play, borrowed for one planning.
struct PlaybackState {
    // The connected displays, in display order.
    const std::vector<DisplayInfo>& displays;
    const AppSettings& settings;
    // The system monitor's conditions now.
    const SystemConditions& conditions;
    // The items the model shows (newest first) and what each one plays, resolved when the
    // item entered the model; an item without an entry cannot play.
    const std::vector<WallpaperItem>& items;
    const std::map<Uuid, LibraryStore::EntryURL>& entries;
    // Where static scenes keep their stills.
    const AppPaths& paths;
    // Asked only for items a display shows: the live scene the item runs now, and the
    // property values the model holds for it.
    std::function<std::optional<LiveScene>(const WallpaperItem& item)> liveScene;
    std::function<std::map<std::string, WEValue>(const WallpaperItem& item)> userProperties;
};

// What the rotations left the displays with.
struct ResolvedRotations {
    // The item each display with a rotation shows.
    const std::map<std::string, Uuid>& itemIDs;
    const std::map<std::string, RotationController::Rotation, std::less<>>& rotations;
};

// What the model pushes to its services and views after one planning.
struct PlaybackPlan {
    // One per connected display, in display order.
    std::vector<DisplayPlayback> playbacks;
    // The pause reasons of each display that plays something, for the log of changes.
    std::map<std::string, std::vector<PauseReason>> pauseReasons;
    // The next switch of each display that runs a playlist.
    std::map<std::string, Date> nextSwitchDates;
    // The picks that still say something about their display.
    std::map<std::string, PropertiesPick> propertiesPicks;
    // Coverage polling and idle detection run only when they could pause something.
    bool pollsCoverage = false;
    std::optional<double> idleLimitSeconds;
    // Low Power Mode and heat stop the encoder whatever the pause switches say.
    bool encoderCanWork = true;
    // The display the lock screen shows when it cannot tell which one it is on.
    std::optional<std::string> primaryDisplayID;

    friend bool operator==(const PlaybackPlan&, const PlaybackPlan&) = default;
};

// Decides what every display plays and how, from the model's state alone: no scheduler,
// no services. The rotations resolve between its two steps: `rotationInputs` says what
// they need, `plan` takes what they resolved.
class PlaybackPlanner {
public:
    explicit PlaybackPlanner(PlaybackState state) : state_(std::move(state)) {}

    // What the rotations are told before they resolve.
    struct RotationInputs {
        std::set<std::string, std::less<>> pausedDisplays;
        // In library order (oldest first), as the library store lists them.
        std::vector<WallpaperItem> playableItems;
    };
    RotationInputs rotationInputs() const;

    PlaybackPlan plan(const ResolvedRotations& rotation, const std::map<std::string, PropertiesPick>& picks,
                      const std::vector<Playlist>& playlists) const;

    // The first display marked primary, else the first display; none without displays.
    static std::optional<std::string> primaryDisplayID(const std::vector<DisplayInfo>& displays);
    // The saved configuration, or the display's default one.
    static DisplayConfig config(const AppSettings& settings, const DisplayInfo& display);
    // A single wallpaper wins over a playlist left in the same configuration.
    static std::optional<Uuid> shownItemID(const DisplayConfig& config, const std::string& displayID,
                                           const std::map<std::string, Uuid>& rotationItemIDs);

private:
    DisplayPlayback playback(const DisplayInfo& display, const std::map<std::string, Uuid>& rotationItemIDs) const;
    bool someMovingDisplayPlaysUnder(const std::vector<DisplayPlayback>& playbacks,
                                     const SystemConditions& assumed) const;

    PlaybackState state_;
};

}  // namespace vorlith
