/*
 * Turns the model's borrowed state into one plan of what the displays play, whether they are
 * paused and which watchers need to run. The caller first takes `rotationInputs`, lets the
 * rotations resolve, then hands the result to `plan`. There the playbacks are built before the
 * coverage and idle decisions, which are judged from them. Pause answers come from PausePolicy,
 * asked with the current conditions or with a copy that has one cause removed. The state holds
 * references, so what they refer to must outlive the planner.
 */
#include "app/model/PlaybackPlanner.h"

#include "core/import/VideoVariant.h"
#include "core/pause/PausePolicy.h"

#include <algorithm>

namespace vorlith {

namespace {

// Whether the display's wallpaper moves at all: a still image that plays no live scene
// cannot be paused into anything different.
bool showsMotion(const DisplayPlayback& playback) {
    if (!playback.item) return false;
    return playback.item->kind != WallpaperKind::image || playback.liveScene.has_value();
}

}  // namespace

std::optional<std::string> PlaybackPlanner::primaryDisplayID(const std::vector<DisplayInfo>& displays) {
    if (displays.empty()) return std::nullopt;
    auto primary =
        std::find_if(displays.begin(), displays.end(), [](const DisplayInfo& display) { return display.isPrimary; });
    return primary != displays.end() ? primary->id : displays.front().id;
}

DisplayConfig PlaybackPlanner::config(const AppSettings& settings, const DisplayInfo& display) {
    auto saved = settings.displays.find(display.id);
    if (saved != settings.displays.end()) return saved->second;
    return DisplayConfig::defaults(display.isPrimary);
}

std::optional<Uuid> PlaybackPlanner::shownItemID(const DisplayConfig& config, const std::string& displayID,
                                                 const std::map<std::string, Uuid>& rotationItemIDs) {
    if (config.wallpaperID) return config.wallpaperID;
    auto resolved = rotationItemIDs.find(displayID);
    if (resolved != rotationItemIDs.end()) return resolved->second;
    return std::nullopt;
}

PlaybackPlanner::RotationInputs PlaybackPlanner::rotationInputs() const {
    RotationInputs inputs;
    for (const auto& display : state_.displays) {
        // Whether the display shows anything is not asked here, so an empty display under a pause
        // is reported as paused too.
        if (!PausePolicy::reasons(display.id, state_.settings, state_.conditions).empty()) {
            inputs.pausedDisplays.insert(display.id);
        }
    }
    // The shown items are the library reversed; the rotations keep the first of a repeated
    // id, so they get the library's own order.
    for (auto item = state_.items.rbegin(); item != state_.items.rend(); ++item) {
        if (state_.entries.contains(item->id)) inputs.playableItems.push_back(*item);
    }
    return inputs;
}

PlaybackPlan PlaybackPlanner::plan(const ResolvedRotations& rotation,
                                   const std::map<std::string, PropertiesPick>& picks,
                                   const std::vector<Playlist>& playlists) const {
    const auto& settings = state_.settings;
    PlaybackPlan plan;

    // A property pick survives only while it still says something about its display.
    plan.propertiesPicks = picks;
    // Answers true for a pick to drop. With a playlist of a and b while a is shown, a pick of b
    // stays; it goes once b is shown, b leaves the list, the list is gone or the display runs
    // another one.
    std::erase_if(plan.propertiesPicks, [&](const auto& entry) {
        const auto& displayID = entry.first;
        const auto& pick = entry.second;
        auto saved = settings.displays.find(displayID);
        if (saved == settings.displays.end() || saved->second.playlistID != pick.playlistID) return true;
        auto shown = rotation.itemIDs.find(displayID);
        if (shown != rotation.itemIDs.end() && shown->second == pick.itemID) return true;
        auto list = std::find_if(playlists.begin(), playlists.end(),
                                 [&](const Playlist& candidate) { return candidate.id == pick.playlistID; });
        return list == playlists.end() ||
               std::find(list->itemIDs.begin(), list->itemIDs.end(), pick.itemID) == list->itemIDs.end();
    });

    for (const auto& display : state_.displays) {
        // A rotation can outlast the playlist setting of its display, so the configuration is
        // asked before the rotation's date is used.
        if (!config(settings, display).playlistID) continue;
        auto running = rotation.rotations.find(display.id);
        if (running != rotation.rotations.end() && running->second.nextSwitch) {
            plan.nextSwitchDates.emplace(display.id, *running->second.nextSwitch);
        }
    }

    plan.playbacks.reserve(state_.displays.size());
    for (const auto& display : state_.displays) plan.playbacks.push_back(playback(display, rotation.itemIDs));
    for (const auto& playback : plan.playbacks) {
        // A display without an item gets no entry at all, while one that plays freely gets an
        // empty list.
        if (!playback.item) continue;
        plan.pauseReasons[playback.display.id] = PausePolicy::reasons(playback.display.id, settings, state_.conditions);
    }

    // Asks whether something would play if no window covered it. Clearing only the covers keeps
    // the polling on during a pause they cause, while a user pause or an idle pause still turns it
    // off.
    if (settings.pauseOnFullscreen || settings.pauseOnMaximized) {
        auto uncovered = state_.conditions;
        uncovered.coveredDisplays.clear();
        uncovered.maximizedDisplays.clear();
        plan.pollsCoverage = someMovingDisplayPlaysUnder(plan.playbacks, uncovered);
    }
    // The same question with only the idle state removed, so the limit stays set while the user is
    // idle. Five minutes become 300.0 seconds; without the switch or a display to pause, no limit
    // is set.
    if (settings.pauseWhenIdle) {
        auto active = state_.conditions;
        active.userIdle = false;
        if (someMovingDisplayPlaysUnder(plan.playbacks, active)) {
            plan.idleLimitSeconds = static_cast<double>(settings.idlePauseMinutes) * 60.0;
        }
    }

    const auto& now = state_.conditions;
    plan.encoderCanWork = VideoVariant::canMake(settings, now);
    plan.primaryDisplayID = primaryDisplayID(state_.displays);
    return plan;
}

DisplayPlayback PlaybackPlanner::playback(const DisplayInfo& display,
                                          const std::map<std::string, Uuid>& rotationItemIDs) const {
    const auto& settings = state_.settings;
    DisplayPlayback result;
    result.display = display;
    auto chosen = config(settings, display);
    if (auto id = shownItemID(chosen, display.id, rotationItemIDs)) {
        auto item = std::find_if(state_.items.begin(), state_.items.end(),
                                 [&](const WallpaperItem& candidate) { return candidate.id == *id; });
        auto entry = state_.entries.find(*id);
        // Item and entry are set together or not at all, so a playback never has an item without
        // something to play.
        if (item != state_.items.end() && entry != state_.entries.end()) {
            result.item = *item;
            result.entryURL = entry->second;
        }
    }
    result.scaleMode = chosen.scaleMode;
    // Saved volumes may lie outside the range: 1.7 becomes 1 and -0.2 becomes 0.
    result.volume = static_cast<float>(std::clamp(chosen.volume, 0.0, 1.0));
    result.muted = settings.globalMuted || chosen.isMuted;
    result.paused = !PausePolicy::reasons(display.id, settings, state_.conditions).empty();
    if (result.item) {
        const auto& item = *result.item;
        // The callback may be left empty, and calling an empty `std::function` throws. It is asked
        // once per display, so an item on two displays is asked about twice.
        if (state_.liveScene) result.liveScene = state_.liveScene(item);
        // Needs `liveScene` resolved above: an image gets properties only when it runs as a live
        // scene, a web page in either case.
        if ((item.kind == WallpaperKind::web || result.liveScene) && state_.userProperties) {
            result.userProperties = state_.userProperties(item);
        }
        // `staticScene` is optional, and an unset value does not equal true, so such an item gets
        // no still.
        if (item.staticScene == true && item.kind != WallpaperKind::video) {
            result.liveStill = state_.paths.liveStillURL(item.id);
        }
    }
    result.sceneMedia = settings.sceneMedia && result.liveScene.has_value();
    result.performance = Performance(settings, display);
    return result;
}

bool PlaybackPlanner::someMovingDisplayPlaysUnder(const std::vector<DisplayPlayback>& playbacks,
                                                  const SystemConditions& assumed) const {
    // One moving display that would play is enough; with no displays the answer is false.
    return std::any_of(playbacks.begin(), playbacks.end(), [&](const DisplayPlayback& playback) {
        return showsMotion(playback) && PausePolicy::reasons(playback.display.id, state_.settings, assumed).empty();
    });
}

}  // namespace vorlith
