/*
 * Keeps the users' property values in memory per item and mirrors them to a JSON file. `load`
 * fills the map, or moves an undecodable file aside and starts empty; `setValue` and `removeAll`
 * change the map first and then call `save`, which rewrites the whole file. Two flags carry
 * failures from one call to the next: `needsSave_` makes a later change call write again, and
 * `corruptFileInPlace_` makes `save` move the old file before writing.
 */
#include "core/we/WEPropertiesStore.h"

#include "core/models/CoreLog.h"
#include "core/models/StoreCoding.h"
#include "platform/files/AtomicFile.h"
#include "platform/json/Json.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace vorlith {

namespace {

// Lenient below the top level: members that are no UUID or no object, and values that
// are no WEValue, are skipped. When two member names denote one item in different letter
// case, the first in byte order (the upper-case form) wins.
std::map<Uuid, WEPropertiesStore::Values> decode(const nlohmann::json& root) {
    if (!root.is_object()) {
        throw platform::JsonError("$", std::string("expected an object, found ") + root.type_name());
    }
    std::map<Uuid, WEPropertiesStore::Values> result;
    for (const auto& [name, item] : root.items()) {
        const auto id = Uuid::fromString(name);
        if (!id || !item.is_object()) continue;
        WEPropertiesStore::Values values;
        for (const auto& [key, value] : item.items()) {
            if (auto decoded = WEValue::fromJSON(value)) values.emplace(key, std::move(*decoded));
        }
        // `emplace` keeps the entry already there, which is how the first name wins. An item whose
        // values were all skipped is not entered, so a later spelling of the same UUID can still
        // supply them.
        if (!values.empty()) result.emplace(*id, std::move(values));
    }
    return result;
}

}  // namespace

WEPropertiesStore::WEPropertiesStore(AppPaths paths, Hooks hooks) : paths_(std::move(paths)), hooks_(std::move(hooks)) {
    // Tests the member, not the parameter, which has been moved from by now.
    if (!hooks_.now) hooks_.now = [] { return std::chrono::system_clock::now(); };
    if (!hooks_.moveAside) hooks_.moveAside = StoreCoding::moveAside;
}

void WEPropertiesStore::load() {
    valuesByItem_.clear();
    const auto path = file();
    std::error_code error;
    // `symlink_status` does not follow links, so a dangling link is not taken for a missing file.
    if (std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::not_found) return;

    std::string problem;
    try {
        const auto bytes = platform::readFile(path);
        const auto document = platform::JsonDocument::parse(std::span<const std::uint8_t>(bytes));
        // `decode` throws before the assignment, so the map stays empty on failure.
        valuesByItem_ = decode(document.tree());
        corruptFileInPlace_ = false;
        return;
    } catch (const Error& failure) {
        problem = failure.what();
    }

    try {
        const auto movedTo = moveAsideCorruptFile();
        corruptFileInPlace_ = false;
        coreLog().error("we-properties.json is corrupt ({}); moved to {}, starting empty", problem,
                        movedTo.filename().string());
    } catch (const Error& moveFailure) {
        corruptFileInPlace_ = true;
        coreLog().error("we-properties.json is corrupt ({}) and can't be moved aside ({}); starting empty", problem,
                        moveFailure.what());
    }
}

std::filesystem::path WEPropertiesStore::moveAsideCorruptFile() { return hooks_.moveAside(file(), hooks_.now()); }

WEPropertiesStore::Values WEPropertiesStore::values(const Uuid& itemID) const {
    const auto found = valuesByItem_.find(itemID);
    return found == valuesByItem_.end() ? Values{} : found->second;
}

void WEPropertiesStore::setValue(const std::optional<WEValue>& value, const std::string& key, const Uuid& itemID) {
    Values values = this->values(itemID);
    const auto current = values.find(key);
    const std::optional<WEValue> old = current == values.end() ? std::nullopt : std::optional<WEValue>(current->second);
    // After a failed save the map already holds the new value, so an equal value must still get
    // through while a save is pending.
    if (old == value && !needsSave_) return;

    if (value) {
        values.insert_or_assign(key, *value);
    } else {
        values.erase(key);
    }
    // Items without values are erased, as `decode` also leaves them out, so no empty objects reach
    // the file.
    if (values.empty()) {
        valuesByItem_.erase(itemID);
    } else {
        valuesByItem_[itemID] = std::move(values);
    }
    save();
}

void WEPropertiesStore::removeAll(const Uuid& itemID) {
    const bool removed = valuesByItem_.erase(itemID) > 0;
    if (removed || needsSave_) save();
}

WEPropertiesStore::Values WEPropertiesStore::effectiveValues(const Uuid& itemID, const WEProject& project) const {
    const Values stored = values(itemID);
    Values result;
    // Goes by the declared properties, so stored values under undeclared keys stay in the store
    // but are not handed out.
    for (const auto& property : project.properties) {
        if (std::holds_alternative<WEProperty::Label>(property.kind)) continue;
        const auto found = stored.find(property.id);
        result.insert_or_assign(property.id, found != stored.end() ? found->second : property.defaultValue);
    }
    return result;
}

void WEPropertiesStore::save() {
    // Set before anything can throw and cleared only after the write, so a failure at either step
    // leaves the save pending.
    needsSave_ = true;
    if (corruptFileInPlace_) {
        // Move the unreadable file out of the way first; if that still fails, the save
        // fails rather than destroy it.
        moveAsideCorruptFile();
        // Reached only when the move did not throw; otherwise the flag stays set and the next save
        // tries the move again.
        corruptFileInPlace_ = false;
    }
    nlohmann::json tree = nlohmann::json::object();
    for (const auto& [id, values] : valuesByItem_) {
        nlohmann::json item = nlohmann::json::object();
        for (const auto& [key, value] : values) item[key] = value.toJSON();
        tree[id.toString()] = std::move(item);
    }
    StoreCoding::write(StoreCoding::encode(tree), file());
    needsSave_ = false;
}

}  // namespace vorlith
