#include "app/model/AppModel.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace vorlith {

namespace {

constexpr std::string_view kSaveFailedTitle = "无法保存壁纸参数";
constexpr std::string_view kResetFailedTitle = "无法恢复默认参数";

// Edits of a dragged slider come in bursts; they are written once this long after the last.
constexpr auto kSaveDelay = std::chrono::milliseconds(500);

struct IsEditable {
    // A slider with no room between its bounds (equal, reversed or NaN) offers no choice.
    bool operator()(const WEProperty::Slider& slider) const { return slider.max > slider.min; }
    bool operator()(const WEProperty::Combo&) const { return true; }
    bool operator()(const WEProperty::Color&) const { return true; }
    bool operator()(const WEProperty::Bool&) const { return true; }
    bool operator()(const WEProperty::TextInput&) const { return true; }
    bool operator()(const WEProperty::Label&) const { return false; }
    bool operator()(const WEProperty::Unsupported&) const { return false; }
};

bool hasEditableProperty(const WEProject& project) {
    return std::any_of(project.properties.begin(), project.properties.end(),
                       [](const WEProperty& property) { return std::visit(IsEditable{}, property.kind); });
}

bool isStillScene(const WallpaperItem& item) {
    return item.staticScene == true;
}

// The items a time slot of `list` can show: each slot's item when the playlist holds it,
// else the playlist's first item; without slots, the first item alone.
std::vector<Uuid> slotItemIDs(const Playlist& list) {
    std::vector<Uuid> result;
    std::optional<Uuid> first;
    if (!list.itemIDs.empty()) first = list.itemIDs.front();
    if (list.timeSlots.empty()) {
        if (first) result.push_back(*first);
        return result;
    }
    for (const auto& slot : list.timeSlots) {
        bool listed =
            slot.itemID && std::find(list.itemIDs.begin(), list.itemIDs.end(), *slot.itemID) != list.itemIDs.end();
        if (listed) {
            result.push_back(*slot.itemID);
        } else if (first) {
            result.push_back(*first);
        }
    }
    return result;
}

}  // namespace

std::optional<WEProject> AppModel::weProject(const WallpaperItem& item) const {
    auto cached = weProjects_.find(item.id);
    if (cached != weProjects_.end()) return cached->second;

    std::optional<WEProject> project;
    if (item.kind == WallpaperKind::web) {
        // The entry file is already confined to the item's folder by the library store.
        if (auto entry = library_.entryURL(item)) {
            if (const auto* file = std::get_if<std::filesystem::path>(&*entry)) {
                project = WEProject::load(file->parent_path());
                if (!project) project = WEProject::load(paths_.itemDirectory(item.id) / "site");
            }
        }
    } else if (isStillScene(item)) {
        project = WEProject::load(paths_.itemDirectory(item.id) / "scene");
    }
    weProjects_.emplace(item.id, project);
    return project;
}

bool AppModel::hasWEProperties(const WallpaperItem& item) const {
    if (isStillScene(item) && !liveScene(item)) return false;
    auto project = weProject(item);
    return project && hasEditableProperty(*project);
}

std::vector<WallpaperItem> AppModel::propertiesChoices(const DisplayInfo& display) const {
    auto playlistID = config(display).playlistID;
    if (!playlistID) return {};
    auto list = playlist(*playlistID);
    if (!list) return {};

    auto candidates = wallpapers(*list);
    if (list->mode == PlaylistMode::timeOfDay) {
        auto shownBySlots = slotItemIDs(*list);
        std::erase_if(candidates, [&](const WallpaperItem& item) {
            return std::find(shownBySlots.begin(), shownBySlots.end(), item.id) == shownBySlots.end();
        });
    }
    std::erase_if(candidates, [&](const WallpaperItem& item) {
        if (isStillScene(item) && !liveScene(item)) return true;
        auto project = weProject(item);
        return !project || !hasEditableProperty(*project);
    });
    return candidates;
}

std::optional<WallpaperItem> AppModel::propertiesWallpaper(const DisplayInfo& display) const {
    auto shown = wallpaper(display);
    auto playlistID = config(display).playlistID;
    if (!playlistID || !playlist(*playlistID)) {
        if (shown && hasWEProperties(*shown)) return shown;
        return std::nullopt;
    }

    auto choices = propertiesChoices(display);
    auto firstWithID = [&](const Uuid& id) {
        return std::find_if(choices.begin(), choices.end(), [&](const WallpaperItem& item) { return item.id == id; });
    };
    auto pick = propertiesPicks->find(display.id);
    if (pick != propertiesPicks->end()) {
        if (auto found = firstWithID(pick->second.itemID); found != choices.end()) return *found;
    }
    if (shown) {
        if (auto found = firstWithID(shown->id); found != choices.end()) return *found;
    }
    if (choices.empty()) return std::nullopt;
    return choices.front();
}

bool AppModel::isPropertiesPick(const WallpaperItem& item, const DisplayInfo& display) const {
    auto pick = propertiesPicks->find(display.id);
    return pick != propertiesPicks->end() && pick->second.itemID == item.id;
}

void AppModel::pickPropertiesWallpaper(const WallpaperItem& item, const DisplayInfo& display) {
    auto playlistID = config(display).playlistID;
    if (!playlistID || !playlist(*playlistID)) return;

    auto shown = wallpaper(display);
    auto picks = propertiesPicks.get();
    if (shown && shown->id == item.id) {
        picks.erase(display.id);
    } else {
        picks.insert_or_assign(display.id, PropertiesPick{*playlistID, item.id});
    }
    // An unchanged pick notifies nobody.
    propertiesPicks.set(std::move(picks));
}

std::optional<AppModel::PropertiesTarget> AppModel::propertiesTarget(
    const WallpaperItem& item, const std::optional<std::string>& preferredDisplayID) const {
    if (!hasWEProperties(item)) return std::nullopt;
    auto showing = displaysShowing(item);
    if (showing.empty()) return PropertiesTarget{PropertiesTarget::Popover{}};
    if (preferredDisplayID) {
        auto preferred = std::find_if(showing.begin(), showing.end(),
                                      [&](const DisplayInfo& display) { return display.id == *preferredDisplayID; });
        if (preferred != showing.end()) return PropertiesTarget{PropertiesTarget::Display{*preferred}};
    }
    return PropertiesTarget{PropertiesTarget::Display{showing.front()}};
}

std::map<std::string, WEValue> AppModel::weValues(const WallpaperItem& item) const {
    auto project = weProject(item);
    if (!project) return {};
    auto values = weProperties_.effectiveValues(item.id, *project);
    // Edits not yet written win, also for keys the project does not declare.
    auto unsaved = unsavedWEValues_.find(item.id);
    if (unsaved != unsavedWEValues_.end()) {
        for (const auto& [key, value] : unsaved->second) values.insert_or_assign(key, value);
    }
    return values;
}

void AppModel::setWEProperty(const WallpaperItem& item, const std::string& key, const WEValue& value) {
    if (!library_.item(item.id)) return;
    unsavedWEValues_[item.id].insert_or_assign(key, value);
    weValuesRevision.set(weValuesRevision.get() + 1);
    // A still made with the old values must not be kept over the next one.
    liveStills_.forget(item.id);
    pendingWESave_ = scheduler_.after(kSaveDelay, weakly([](AppModel& model) { model.saveWEValues(); }));
    recompute();
}

void AppModel::saveWEValues() {
    pendingWESave_.cancel();
    pendingWESave_ = {};

    std::map<Uuid, std::map<std::string, WEValue>> failed;
    std::optional<std::string> lastError;
    for (const auto& [itemID, values] : unsavedWEValues_) {
        const WEProject* project = nullptr;
        auto cached = weProjects_.find(itemID);
        if (cached != weProjects_.end() && cached->second) project = &*cached->second;
        for (const auto& [key, value] : values) {
            std::optional<WEValue> stored = value;
            if (project) {
                auto declared = std::find_if(project->properties.begin(), project->properties.end(),
                                             [&](const WEProperty& property) { return property.id == key; });
                // A value back at its default is removed rather than stored.
                if (declared != project->properties.end() && declared->defaultValue == value) stored.reset();
            }
            try {
                weProperties_.setValue(stored, key, itemID);
            } catch (const std::exception& error) {
                lastError = error.what();
                failed[itemID].insert_or_assign(key, value);
            }
        }
    }
    // The store keeps what it could not write in memory, so the values in force do not
    // change. The failed edits stay unsaved: the next save, or the one at quit, writes
    // them again instead of dropping them silently.
    unsavedWEValues_ = std::move(failed);
    if (lastError) showAlert(kSaveFailedTitle, std::runtime_error(*lastError));
}

bool AppModel::hasPendingWESave() const {
    return pendingWESave_.isPending() || !unsavedWEValues_.empty();
}

void AppModel::resetWEProperties(const WallpaperItem& item) {
    unsavedWEValues_.erase(item.id);
    liveStills_.forget(item.id);
    try {
        weProperties_.removeAll(item.id);
    } catch (const std::exception& error) {
        showAlert(kResetFailedTitle, error);
    }
    // The store dropped the values from memory even when the write failed, so the
    // defaults are in force either way.
    weValuesRevision.set(weValuesRevision.get() + 1);
    recompute();
}

void AppModel::forgetWEProperties(const Uuid& itemID) {
    unsavedWEValues_.erase(itemID);
    weProjects_.erase(itemID);
    liveScenes_.erase(itemID);
    if (weProperties_.values(itemID).empty()) return;
    try {
        weProperties_.removeAll(itemID);
    } catch (const std::exception& error) {
        log_.error("Could not remove a wallpaper's properties: {}", error.what());
    }
}

}  // namespace vorlith
