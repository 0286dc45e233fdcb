/*
 * Converts playlists and their time slots to and from JSON and supplies the names shown for modes
 * and orders. Playlist::fromJson starts from defaults and overwrites them with the keys it finds,
 * passing each stored slot to TimeSlot::fromJson. Numbers are clamped on the way in, so later date
 * arithmetic gets bounded values. Raw strings go into the file and translated labels only to the
 * user, so changing the language does not affect stored data.
 */
#include "core/models/Playlist.h"

#include "core/models/StoreFields.h"
#include "platform/i18n/Localization.h"
#include "platform/json/Json.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vorlith {

namespace {

// The one label whose lookup key is not its Chinese text.
constexpr std::string_view kSequentialKey = "PlaylistOrder.sequential";

// The raw string of a tolerant key, or empty when it is missing or not a string.
std::optional<std::string> tolerantString(const platform::JsonValue& object, std::string_view key) {
    auto value = storefields::present(object, key);
    // A wrong type counts as absent here, whereas asString would throw and make the whole playlist
    // unreadable.
    if (!value || !value->isString()) return std::nullopt;
    return value->asString();
}

nlohmann::json uuidArray(const std::vector<Uuid>& ids) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& id : ids) array.push_back(id.toString());
    return array;
}

}  // namespace

// These are the stored spellings and must match playlistModeFromString, or a saved mode would come
// back as another one.
std::string_view toString(PlaylistMode mode) { return mode == PlaylistMode::timeOfDay ? "timeOfDay" : "interval"; }

// The match is exact, including case. Unknown text gives an empty result, and the caller picks the
// fallback.
std::optional<PlaylistMode> playlistModeFromString(std::string_view text) {
    if (text == "interval") return PlaylistMode::interval;
    if (text == "timeOfDay") return PlaylistMode::timeOfDay;
    return std::nullopt;
}

std::string displayName(PlaylistMode mode) { return mode == PlaylistMode::timeOfDay ? tr("按时段") : tr("定时轮换"); }

std::string_view toString(PlaylistOrder order) { return order == PlaylistOrder::shuffle ? "shuffle" : "sequential"; }

std::optional<PlaylistOrder> playlistOrderFromString(std::string_view text) {
    if (text == "sequential") return PlaylistOrder::sequential;
    if (text == "shuffle") return PlaylistOrder::shuffle;
    return std::nullopt;
}

std::string displayName(PlaylistOrder order) {
    if (order == PlaylistOrder::shuffle) return tr("随机");
    // Without a translation for the key, the Chinese default is shown.
    std::string label = tr(kSequentialKey);
    // A lookup without a translation returns the key itself, so getting the key back means there
    // is none.
    return label == kSequentialKey ? std::string("顺序") : label;
}

// Minutes count from midnight, so 17:00 is 17 * 60 = 1020. The Chinese names are also the lookup
// keys for displayName and are stored untranslated; changing one here would cut it off from its
// translations.
std::vector<TimeSlot> TimeSlot::defaults() {
    return {
        TimeSlot{Uuid::random(), "早上", 360, std::nullopt},
        TimeSlot{Uuid::random(), "白天", 540, std::nullopt},
        TimeSlot{Uuid::random(), "傍晚", 1020, std::nullopt},
        TimeSlot{Uuid::random(), "夜里", 1200, std::nullopt},
    };
}

std::string TimeSlot::displayName() const { return tr(name); }

nlohmann::json TimeSlot::toJson() const {
    nlohmann::json object = {
        {"id", id.toString()},
        {"name", name},
        {"startMinute", startMinute},
    };
    if (itemID) object["itemID"] = itemID->toString();
    return object;
}

TimeSlot TimeSlot::fromJson(const platform::JsonValue& value) {
    if (!value.isObject()) value.fail("expected an object, found " + value.typeName());
    TimeSlot slot;
    auto id = storefields::present(value, "id");
    slot.id = id ? storefields::uuid(*id) : Uuid::random();
    if (auto name = storefields::present(value, "name")) slot.name = name->asString();
    // Read without a presence check because the key is required. With the bound of 1440, 5000
    // becomes 1440, while -3 is kept.
    slot.startMinute = std::clamp(value["startMinute"].asInt64(), -kStartMinuteBound, kStartMinuteBound);
    if (auto itemID = storefields::present(value, "itemID")) slot.itemID = storefields::uuid(*itemID);
    return slot;
}

nlohmann::json Playlist::toJson() const {
    nlohmann::json slots = nlohmann::json::array();
    for (const auto& slot : timeSlots) slots.push_back(slot.toJson());
    return {
        {"id", id.toString()},
        {"name", name},
        {"itemIDs", uuidArray(itemIDs)},
        {"mode", std::string(toString(mode))},
        {"interval", interval},
        {"order", std::string(toString(order))},
        {"waitForVideoEnd", waitForVideoEnd},
        {"advanceOnUnlock", advanceOnUnlock},
        {"syncDisplays", syncDisplays},
        {"timeSlots", std::move(slots)},
    };
}

Playlist Playlist::fromJson(const platform::JsonValue& value) {
    if (!value.isObject()) value.fail("expected an object, found " + value.typeName());
    Playlist playlist;
    // Made before any key is read, as a playlist without stored slots gets them.
    playlist.timeSlots = TimeSlot::defaults();

    auto id = storefields::present(value, "id");
    // Unlike a slot, a playlist gets no fresh identifier: stored rotation states are found by it,
    // and a new one would orphan them.
    if (!id) value.fail("missing key \"id\"");
    playlist.id = storefields::uuid(*id);
    if (auto name = storefields::present(value, "name")) playlist.name = name->asString();
    if (auto items = storefields::present(value, "itemIDs")) playlist.itemIDs = storefields::uuids(*items);
    if (auto mode = tolerantString(value, "mode")) {
        // Text that names no mode falls back here; a value that is no string never gets this far
        // and leaves the default in place.
        playlist.mode = playlistModeFromString(*mode).value_or(PlaylistMode::interval);
    }
    if (auto interval = storefields::present(value, "interval")) {
        // A stored -5 becomes 0, and 1e12 becomes 31536000, the seconds in 365 days.
        playlist.interval = std::clamp(interval->asDouble(), 0.0, kMaxInterval);
    }
    if (auto order = tolerantString(value, "order")) {
        playlist.order = playlistOrderFromString(*order).value_or(PlaylistOrder::sequential);
    }
    if (auto flag = storefields::present(value, "waitForVideoEnd")) playlist.waitForVideoEnd = flag->asBool();
    if (auto flag = storefields::present(value, "advanceOnUnlock")) playlist.advanceOnUnlock = flag->asBool();
    if (auto flag = storefields::present(value, "syncDisplays")) playlist.syncDisplays = flag->asBool();
    if (auto slots = storefields::present(value, "timeSlots")) {
        // Stored slots replace the four defaults instead of joining them. An empty array therefore
        // means no slots, while a missing key keeps the defaults.
        playlist.timeSlots.clear();
        for (const auto& element : slots->elements()) playlist.timeSlots.push_back(TimeSlot::fromJson(element));
    }
    return playlist;
}

}  // namespace vorlith
