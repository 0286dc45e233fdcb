#pragma once

#include "platform/values/IsoDate.h"
#include "platform/values/Uuid.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

namespace platform {
class JsonValue;
}

// The saved progress of one rotation of an interval playlist.
struct RotationState {
    std::optional<Uuid> currentItemID;
    // For a shuffled playlist, the rest of the current round in showing order.
    std::vector<Uuid> upcoming;
    // When `currentItemID` became current; the interval counts from it.
    Date since;

    // "currentItemID" is left out when absent.
    nlohmann::json toJson() const;
    // "since" is required; throws `platform::JsonError`.
    static RotationState fromJson(const platform::JsonValue& value);

    friend bool operator==(const RotationState&, const RotationState&) = default;
};

// The name a rotation's state is stored under.
namespace RotationKey {

// The playlist identifier's text when the displays share one rotation, else that text,
// "|" and the display identifier.
std::string key(const Uuid& playlistID, std::string_view displayID, bool synced);

// Whether `key` names a rotation of `playlistID`: the synced key or any per-display one.
bool belongsTo(std::string_view key, const Uuid& playlistID);

}  // namespace RotationKey

}  // namespace vorlith
