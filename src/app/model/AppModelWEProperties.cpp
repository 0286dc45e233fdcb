/*
 * Answers questions about the editable properties of wallpapers by joining the model's own state
 * with the editor in weEditor_. The model knows which wallpaper and playlist a display has;
 * propertiesDisplay packs that into one value, and the choosing, picking and value calls are
 * forwarded to the editor. Changed values come back through weValuesChanged, which recomputes
 * playback.
 */
#include "app/model/AppModel.h"

namespace vorlith {

// A display on a fixed wallpaper leaves the playlist empty and playlistItems without entries, so
// the editor has nothing to choose from there.
WEPropertiesEditor::DisplayShows AppModel::propertiesDisplay(const DisplayInfo& display) const {
    WEPropertiesEditor::DisplayShows shows{display.id, wallpaper(display), std::nullopt, {}};
    if (auto playlistID = config(display).playlistID) {
        shows.playlist = playlist(*playlistID);
        // The configured ID may name a playlist that cannot be found, so the items are looked up
        // just when there is one.
        if (shows.playlist) shows.playlistItems = wallpapers(*shows.playlist);
    }
    return shows;
}

std::optional<WEProject> AppModel::weProject(const WallpaperItem& item) const { return weEditor_.project(item); }

bool AppModel::hasWEProperties(const WallpaperItem& item) const { return weEditor_.hasProperties(item); }

std::vector<WallpaperItem> AppModel::propertiesChoices(const DisplayInfo& display) const {
    return weEditor_.choices(propertiesDisplay(display));
}

std::optional<WallpaperItem> AppModel::propertiesWallpaper(const DisplayInfo& display) const {
    return weEditor_.editedWallpaper(propertiesDisplay(display));
}

bool AppModel::isPropertiesPick(const WallpaperItem& item, const DisplayInfo& display) const {
    return weEditor_.isPick(item, display.id);
}

void AppModel::pickPropertiesWallpaper(const WallpaperItem& item, const DisplayInfo& display) {
    weEditor_.pick(item, propertiesDisplay(display));
}

std::optional<AppModel::PropertiesTarget> AppModel::propertiesTarget(
    const WallpaperItem& item, const std::optional<std::string>& preferredDisplayID) const {
    return weEditor_.target(item, displaysShowing(item), preferredDisplayID);
}

std::map<std::string, WEValue> AppModel::weValues(const WallpaperItem& item) const { return weEditor_.values(item); }

void AppModel::setWEProperty(const WallpaperItem& item, const std::string& key, const WEValue& value) {
    weEditor_.set(item, key, value);
}

void AppModel::resetWEProperties(const WallpaperItem& item) { weEditor_.reset(item); }

// The still goes before the recompute, so that what recompute builds does not rest on a picture of
// the old values.
void AppModel::weValuesChanged(const Uuid& itemID) {
    // A still made with the old values must not be kept over the next one.
    liveStills_.forget(itemID);
    recompute();
}

}  // namespace vorlith
