#pragma once

#include "core/models/AppPaths.h"
#include "core/we/WEProject.h"
#include "core/we/WEValue.h"
#include "platform/values/IsoDate.h"
#include "platform/values/Uuid.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace vorlith {

// The values the user gave to Wallpaper Engine user properties, per library item, kept in
// we-properties.json at the top of the data folder. Every change rewrites the file at
// once. Main thread only.
class WEPropertiesStore {
public:
    using Values = std::map<std::string, WEValue>;

    // What tests replace: the clock that stamps a corrupt file's new name, and the move
    // itself. Empty members mean the system clock and StoreCoding::moveAside.
    struct Hooks {
        std::function<Date()> now;
        std::function<std::filesystem::path(const std::filesystem::path&, Date)> moveAside;
    };

    explicit WEPropertiesStore(AppPaths paths, Hooks hooks = Hooks());

    const AppPaths& paths() const { return paths_; }
    std::filesystem::path file() const { return paths_.root / "we-properties.json"; }

    // Replaces the values with those of the file. A missing file is an empty store; a file
    // that cannot be read or decoded is moved aside, logged, and the store starts empty.
    // Never throws.
    void load();

    Values values(const Uuid& itemID) const;

    // Sets (or with nothing, removes) one value and saves. Throws the save's error; the
    // change stays in memory and the next call saves again.
    void setValue(const std::optional<WEValue>& value, const std::string& key, const Uuid& itemID);

    // Forgets every value of the item and saves when something changed or a save is
    // pending. Throws the save's error.
    void removeAll(const Uuid& itemID);

    // The values a wallpaper is given: for each declared property but labels, the stored
    // value when there is one (whatever its case), else the property's default.
    Values effectiveValues(const Uuid& itemID, const WEProject& project) const;

private:
    void save();
    std::filesystem::path moveAsideCorruptFile();

    AppPaths paths_;
    Hooks hooks_;
    std::map<Uuid, Values> valuesByItem_;
    bool needsSave_ = false;
    // A corrupt file that could not be moved aside stays where it was; saving must not
    // replace it until it has been moved, since the failure may pass (EIO, a full disk).
    bool corruptFileInPlace_ = false;
};

}  // namespace vorlith
