#pragma once

#include "app/model/PropertiesPick.h"
#include "core/models/AppPaths.h"
#include "core/models/DisplayInfo.h"
#include "core/models/LibraryStore.h"
#include "core/models/Playlist.h"
#include "core/models/WallpaperItem.h"
#include "core/we/WEProject.h"
#include "core/we/WEPropertiesStore.h"
#include "core/we/WEValue.h"
#include "platform/base/Observed.h"
#include "platform/log/Logger.h"
#include "platform/runtime/Scheduler.h"
#include "platform/values/Uuid.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorlith {

// The values the user gives to the Wallpaper Engine properties of web and scene items:
// reads each item's project once per run, applies edits at once and writes them to the
// property store 0.5 s after the last one, and keeps which playlist item each display's
// editor edits. Main thread only.
class WEPropertiesEditor {
public:
    // Where an edit of an item's properties happens: in the card of a display that shows
    // the item now, or, when none does, in a popover beside the library card.
    struct PropertiesTarget {
        struct Display {
            DisplayInfo display;
            friend bool operator==(const Display&, const Display&) = default;
        };
        struct Popover {
            friend bool operator==(const Popover&, const Popover&) = default;
        };
        std::variant<Display, Popover> value;
        friend bool operator==(const PropertiesTarget&, const PropertiesTarget&) = default;
    };

    // What a display shows, as far as its properties editor is concerned.
    struct DisplayShows {
        std::string displayID;
        // The item on the display now.
        std::optional<WallpaperItem> shown;
        // The playlist the display runs, with its library items in its order; none when the
        // display runs no playlist that exists.
        std::optional<Playlist> playlist;
        std::vector<WallpaperItem> playlistItems;
    };

    using Values = std::map<std::string, WEValue>;

    struct Dependencies {
        platform::Scheduler& scheduler;
        AppPaths paths;
        // Where a web item's entry file lies, and whether an item is still in the library.
        const LibraryStore& library;
        // Raised by one on every edit and reset, so whatever shows `values` reads them again.
        Observed<std::int64_t>& revision;
        // The display editors' picks, by display id.
        Observed<std::map<std::string, PropertiesPick>>& picks;
        // Whether a still scene plays live now: one that does not offers no properties.
        std::function<bool(const WallpaperItem&)> playsLive = {};
        // Told after an edit or a reset changed the values in force of the item.
        std::function<void(const Uuid& itemID)> onValuesChange = {};
        std::function<void(std::string_view title, const std::exception& error)> showAlert = {};
        platform::Logger log;
    };

    explicit WEPropertiesEditor(Dependencies dependencies);
    WEPropertiesEditor(const WEPropertiesEditor&) = delete;
    WEPropertiesEditor& operator=(const WEPropertiesEditor&) = delete;

    // Reads the stored values (at launch).
    void load() { store_.load(); }

    // The item's project, read once per run and cached (absence too): the "scene" folder of
    // a scene item; for a web item the folder of its entry file, else its "site" folder.
    // Other kinds have none.
    std::optional<WEProject> project(const WallpaperItem& item) const;
    // Whether the item has a project with at least one property the user can change, and is
    // not a still scene that cannot play live.
    bool hasProperties(const WallpaperItem& item) const;
    // The values in force: declared defaults, overlaid by saved values, overlaid by edits
    // not yet saved. Empty without a project.
    Values values(const WallpaperItem& item) const;

    // Applies one edit at once and saves it 0.5 s after the last edit, so a dragged slider
    // writes once. Ignored for an item that has left the library.
    void set(const WallpaperItem& item, const std::string& key, const WEValue& value);
    // Drops every saved and unsaved value of the item; its declared defaults apply again.
    void reset(const WallpaperItem& item);
    // Writes every unsaved edit to the store now. Edits whose write failed stay unsaved, so
    // the next save (or quit) tries them again.
    void save();
    // True while edits wait to be written.
    bool hasPendingSave() const;
    // Forgets the values and the cached project of a deleted item.
    void forget(const Uuid& itemID);

    // The items of the display's playlist whose properties can be edited, in playlist order
    // (for a time-of-day playlist only those a time slot shows); empty without a playlist.
    std::vector<WallpaperItem> choices(const DisplayShows& display) const;
    // The item whose properties the display's editor edits: the picked choice, else the
    // shown item when it is a choice, else the first choice; without a playlist the shown
    // item when it has properties.
    std::optional<WallpaperItem> editedWallpaper(const DisplayShows& display) const;
    bool isPick(const WallpaperItem& item, const std::string& displayID) const;
    // Records `item` as the display's pick; picking the shown item clears the pick. Does
    // nothing on a display without a playlist.
    void pick(const WallpaperItem& item, const DisplayShows& display);
    // Where the item's properties are edited, given the displays showing it; none when the
    // item has no editable properties.
    std::optional<PropertiesTarget> target(const WallpaperItem& item, const std::vector<DisplayInfo>& showing,
                                           const std::optional<std::string>& preferredDisplayID) const;

private:
    platform::Scheduler& scheduler_;
    AppPaths paths_;
    const LibraryStore& library_;
    Observed<std::int64_t>& revision_;
    Observed<std::map<std::string, PropertiesPick>>& picks_;
    std::function<bool(const WallpaperItem&)> playsLive_;
    std::function<void(const Uuid&)> onValuesChange_;
    std::function<void(std::string_view, const std::exception&)> showAlert_;
    platform::Logger log_;

    WEPropertiesStore store_;
    // Projects by item id, read lazily; none remembers an item without a readable one.
    mutable std::map<Uuid, std::optional<WEProject>> projects_;
    // Edits not yet written to the store, by item id and property key.
    std::map<Uuid, Values> unsaved_;
    platform::Timer pendingSave_;
};

}  // namespace vorlith
