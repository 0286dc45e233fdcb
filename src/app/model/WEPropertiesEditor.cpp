#include "app/model/WEPropertiesEditor.h"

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

bool isStillScene(const WallpaperItem& item) { return item.staticScene == true; }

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

WEPropertiesEditor::WEPropertiesEditor(Dependencies dependencies)
    : scheduler_(dependencies.scheduler),
      paths_(std::move(dependencies.paths)),
      library_(dependencies.library),
      revision_(dependencies.revision),
      picks_(dependencies.picks),
      playsLive_(std::move(dependencies.playsLive)),
      onValuesChange_(std::move(dependencies.onValuesChange)),
      showAlert_(std::move(dependencies.showAlert)),
      log_(std::move(dependencies.log)),
      store_(paths_) {}

// ── Projects and values ──

std::optional<WEProject> WEPropertiesEditor::project(const WallpaperItem& item) const {
    auto cached = projects_.find(item.id);
    if (cached != projects_.end()) return cached->second;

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
    projects_.emplace(item.id, project);
    return project;
}

bool WEPropertiesEditor::hasProperties(const WallpaperItem& item) const {
    if (isStillScene(item) && !(playsLive_ && playsLive_(item))) return false;
    auto found = project(item);
    return found && hasEditableProperty(*found);
}

WEPropertiesEditor::Values WEPropertiesEditor::values(const WallpaperItem& item) const {
    auto found = project(item);
    if (!found) return {};
    auto values = store_.effectiveValues(item.id, *found);
    // Edits not yet written win, also for keys the project does not declare.
    auto unsaved = unsaved_.find(item.id);
    if (unsaved != unsaved_.end()) {
        for (const auto& [key, value] : unsaved->second) values.insert_or_assign(key, value);
    }
    return values;
}

// ── Edits ──

void WEPropertiesEditor::set(const WallpaperItem& item, const std::string& key, const WEValue& value) {
    if (!library_.item(item.id)) return;
    unsaved_[item.id].insert_or_assign(key, value);
    revision_.set(revision_.get() + 1);
    // The timer goes with the editor, so the save never outlives it.
    pendingSave_ = scheduler_.after(kSaveDelay, [this] { save(); });
    if (onValuesChange_) onValuesChange_(item.id);
}

void WEPropertiesEditor::save() {
    pendingSave_.cancel();
    pendingSave_ = {};

    std::map<Uuid, Values> failed;
    std::optional<std::string> lastError;
    for (const auto& [itemID, values] : unsaved_) {
        const WEProject* declaring = nullptr;
        auto cached = projects_.find(itemID);
        if (cached != projects_.end() && cached->second) declaring = &*cached->second;
        for (const auto& [key, value] : values) {
            std::optional<WEValue> stored = value;
            if (declaring) {
                const auto& id = key;
                auto declared = std::find_if(declaring->properties.begin(), declaring->properties.end(),
                                             [&](const WEProperty& property) { return property.id == id; });
                // A value back at its default is removed rather than stored.
                if (declared != declaring->properties.end() && declared->defaultValue == value) stored.reset();
            }
            try {
                store_.setValue(stored, key, itemID);
            } catch (const std::exception& error) {
                lastError = error.what();
                failed[itemID].insert_or_assign(key, value);
            }
        }
    }
    // The store keeps what it could not write in memory, so the values in force do not
    // change. The failed edits stay unsaved: the next save, or the one at quit, writes
    // them again instead of dropping them silently.
    unsaved_ = std::move(failed);
    if (lastError && showAlert_) showAlert_(kSaveFailedTitle, std::runtime_error(*lastError));
}

bool WEPropertiesEditor::hasPendingSave() const { return pendingSave_.isPending() || !unsaved_.empty(); }

void WEPropertiesEditor::reset(const WallpaperItem& item) {
    unsaved_.erase(item.id);
    try {
        store_.removeAll(item.id);
    } catch (const std::exception& error) {
        if (showAlert_) showAlert_(kResetFailedTitle, error);
    }
    // The store dropped the values from memory even when the write failed, so the
    // defaults are in force either way.
    revision_.set(revision_.get() + 1);
    if (onValuesChange_) onValuesChange_(item.id);
}

void WEPropertiesEditor::forget(const Uuid& itemID) {
    unsaved_.erase(itemID);
    projects_.erase(itemID);
    if (store_.values(itemID).empty()) return;
    try {
        store_.removeAll(itemID);
    } catch (const std::exception& error) {
        log_.error("Could not remove a wallpaper's properties: {}", error.what());
    }
}

// ── Which item a display's editor edits, and where ──

std::vector<WallpaperItem> WEPropertiesEditor::choices(const DisplayShows& display) const {
    if (!display.playlist) return {};
    const auto& list = *display.playlist;
    auto candidates = display.playlistItems;
    if (list.mode == PlaylistMode::timeOfDay) {
        auto shownBySlots = slotItemIDs(list);
        std::erase_if(candidates, [&](const WallpaperItem& item) {
            return std::find(shownBySlots.begin(), shownBySlots.end(), item.id) == shownBySlots.end();
        });
    }
    std::erase_if(candidates, [&](const WallpaperItem& item) { return !hasProperties(item); });
    return candidates;
}

std::optional<WallpaperItem> WEPropertiesEditor::editedWallpaper(const DisplayShows& display) const {
    const auto& shown = display.shown;
    if (!display.playlist) {
        if (shown && hasProperties(*shown)) return shown;
        return std::nullopt;
    }

    auto offered = choices(display);
    auto firstWithID = [&](const Uuid& id) {
        return std::find_if(offered.begin(), offered.end(), [&](const WallpaperItem& item) { return item.id == id; });
    };
    auto picked = picks_->find(display.displayID);
    if (picked != picks_->end()) {
        if (auto found = firstWithID(picked->second.itemID); found != offered.end()) return *found;
    }
    if (shown) {
        if (auto found = firstWithID(shown->id); found != offered.end()) return *found;
    }
    if (offered.empty()) return std::nullopt;
    return offered.front();
}

bool WEPropertiesEditor::isPick(const WallpaperItem& item, const std::string& displayID) const {
    auto picked = picks_->find(displayID);
    return picked != picks_->end() && picked->second.itemID == item.id;
}

void WEPropertiesEditor::pick(const WallpaperItem& item, const DisplayShows& display) {
    if (!display.playlist) return;
    auto picks = picks_.get();
    if (display.shown && display.shown->id == item.id) {
        picks.erase(display.displayID);
    } else {
        picks.insert_or_assign(display.displayID, PropertiesPick{display.playlist->id, item.id});
    }
    // An unchanged pick notifies nobody.
    picks_.set(std::move(picks));
}

std::optional<WEPropertiesEditor::PropertiesTarget> WEPropertiesEditor::target(
    const WallpaperItem& item, const std::vector<DisplayInfo>& showing,
    const std::optional<std::string>& preferredDisplayID) const {
    if (!hasProperties(item)) return std::nullopt;
    if (showing.empty()) return PropertiesTarget{PropertiesTarget::Popover{}};
    if (preferredDisplayID) {
        auto preferred = std::find_if(showing.begin(), showing.end(),
                                      [&](const DisplayInfo& display) { return display.id == *preferredDisplayID; });
        if (preferred != showing.end()) return PropertiesTarget{PropertiesTarget::Display{*preferred}};
    }
    return PropertiesTarget{PropertiesTarget::Display{showing.front()}};
}

}  // namespace vorlith
