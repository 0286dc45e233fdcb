#include "app/model/AppModel.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace vorlith {

namespace {

// What an earlier version saved for displays nobody had chosen anything for.
DisplayConfig emptyMutedConfig() { return DisplayConfig::defaults(false); }

// One line a person can match to their monitors: each display's id with its name, size,
// place and whether it is the primary one.
std::string describeDisplays(const std::vector<DisplayInfo>& displays) {
    if (displays.empty()) return "none";
    std::string text;
    for (const auto& display : displays) {
        if (!text.empty()) text += "; ";
        text += platform::formatLogMessage("{} \"{}\" {}×{} at ({}, {}){}",
                                           {display.id, display.name, display.frame.width, display.frame.height,
                                            display.frame.x, display.frame.y, display.isPrimary ? " primary" : ""});
    }
    return text;
}

}  // namespace

void AppModel::refreshDisplays(bool isRecheck) {
    auto current = readDisplays_ ? readDisplays_() : std::vector<DisplayInfo>();
    if (isRecheck)
        log_.notice("Displays read again: {}", describeDisplays(current));
    else if (current != displays.get())
        log_.info("Displays: {}", describeDisplays(current));
    bool allIDsRead = std::none_of(current.begin(), current.end(),
                                   [](const DisplayInfo& display) { return DisplayInfo::isFallbackID(display.id); });
    std::vector<DisplayInfo> newcomers;
    for (const auto& display : current) {
        if (!settings->displays.contains(display.id) && !DisplayInfo::isFallbackID(display.id)) {
            newcomers.push_back(display);
        }
    }

    // Newcomers are configured only when their ids can be trusted: a fallback id may turn
    // into the display's UUID a moment later, and a configuration saved under it would be lost.
    if (!newcomers.empty() && (isRecheck || allIDsRead)) {
        auto templateConfig = newDisplayConfig(current);
        updateSettings(false, [&](AppSettings& next) {
            for (const auto& display : newcomers) {
                next.displays[display.id] = templateConfig.value_or(DisplayConfig::defaults(display.isPrimary));
            }
        });
        displays.set(current);
        systemMonitor_->fullscreen().updateDisplays(current);
        recompute();
        return;
    }

    displays.set(current);
    systemMonitor_->fullscreen().updateDisplays(current);
    recompute();
    if (isRecheck || allIDsRead) return;

    log_.notice("A display's UUID can't be read; reading the displays again in 1 s");
    displayRecheck_.cancel();
    displayRecheck_ =
        scheduler_.after(std::chrono::seconds(1), weakly([](AppModel& model) { model.refreshDisplays(true); }));
}

std::optional<DisplayConfig> AppModel::newDisplayConfig(const std::vector<DisplayInfo>& current) const {
    for (const auto& display : current) {
        auto saved = settings->displays.find(display.id);
        if (saved == settings->displays.end()) continue;
        const auto& config = saved->second;
        if (!config.wallpaperID && !config.playlistID) continue;
        // Volume and mute are not copied: a new display starts muted at full volume.
        DisplayConfig copy;
        copy.wallpaperID = config.wallpaperID;
        copy.playlistID = config.playlistID;
        copy.scaleMode = config.scaleMode;
        copy.volume = 1.0;
        copy.isMuted = true;
        return copy;
    }
    return std::nullopt;
}

void AppModel::forgetDisplaysSavedEmpty(platform::UserDefaults& defaults) {
    if (defaults.boolean(kForgotDisplaysSavedEmptyKey) == true) return;
    // Marked first, so the clean-up runs at most once whatever follows.
    defaults.set(kForgotDisplaysSavedEmptyKey, true);
    auto next = settings.get();
    auto dropped = std::erase_if(next.displays, [](const auto& entry) { return entry.second == emptyMutedConfig(); });
    if (dropped == 0) return;
    log_.notice("Forgetting {} displays saved empty by an earlier version", dropped);
    settings.set(std::move(next));
    saveSettings();
}

std::optional<std::string> AppModel::primaryDisplayID() const {
    return PlaybackPlanner::primaryDisplayID(displays.get());
}

DisplayConfig AppModel::config(const DisplayInfo& display) const {
    return PlaybackPlanner::config(settings.get(), display);
}

std::optional<Uuid> AppModel::shownItemID(const DisplayInfo& display) const {
    return PlaybackPlanner::shownItemID(config(display), display.id, playlistItemIDs.get());
}

std::optional<WallpaperItem> AppModel::wallpaper(const DisplayInfo& display) const {
    auto id = shownItemID(display);
    if (!id) return std::nullopt;
    auto found = std::find_if(items->begin(), items->end(), [&](const WallpaperItem& item) { return item.id == *id; });
    if (found == items->end()) return std::nullopt;
    return *found;
}

std::vector<DisplayInfo> AppModel::displaysShowing(const WallpaperItem& item) const {
    std::vector<DisplayInfo> result;
    for (const auto& display : displays.get()) {
        if (shownItemID(display) == item.id) result.push_back(display);
    }
    return result;
}

}  // namespace vorlith
