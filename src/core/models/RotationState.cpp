/*
 * Converts a rotation's saved state to and from JSON, and builds and matches the keys such states
 * are stored under. Writing and reading mirror each other, so a state without a current item comes
 * back without one. The two key functions must agree on the "|" separator.
 */
#include "core/models/RotationState.h"

#include "core/models/StoreFields.h"
#include "platform/json/Json.h"

#include <nlohmann/json.hpp>

namespace vorlith {

nlohmann::json RotationState::toJson() const {
    nlohmann::json upcomingIDs = nlohmann::json::array();
    for (const auto& id : upcoming) upcomingIDs.push_back(id.toString());
    nlohmann::json object = {
        {"upcoming", std::move(upcomingIDs)},
        {"since", formatIsoDate(since)},
    };
    if (currentItemID) object["currentItemID"] = currentItemID->toString();
    return object;
}

RotationState RotationState::fromJson(const platform::JsonValue& value) {
    if (!value.isObject()) value.fail("expected an object, found " + value.typeName());
    RotationState state;
    if (auto current = storefields::present(value, "currentItemID")) state.currentItemID = storefields::uuid(*current);
    if (auto upcoming = storefields::present(value, "upcoming")) state.upcoming = storefields::uuids(*upcoming);
    // Read without the presence check used above, so a missing "since" fails.
    state.since = storefields::date(value["since"]);
    return state;
}

namespace RotationKey {

std::string key(const Uuid& playlistID, std::string_view displayID, bool synced) {
    std::string text = playlistID.toString();
    if (!synced) {
        text += '|';
        text += displayID;
    }
    return text;
}

bool belongsTo(std::string_view key, const Uuid& playlistID) {
    const std::string text = playlistID.toString();
    if (!key.starts_with(text)) return false;
    // A longer key must continue with "|": "ID|d1" belongs to the playlist, "IDX" does not.
    return key.size() == text.size() || key[text.size()] == '|';
}

}  // namespace RotationKey

}  // namespace vorlith
