#pragma once

#include "platform/values/Uuid.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

namespace platform {
class JsonValue;
}

// How a playlist advances.
enum class PlaylistMode { interval, timeOfDay };

inline constexpr std::array<PlaylistMode, 2> allPlaylistModes = {PlaylistMode::interval, PlaylistMode::timeOfDay};

std::string_view toString(PlaylistMode mode);
std::optional<PlaylistMode> playlistModeFromString(std::string_view text);
std::string displayName(PlaylistMode mode);

// In which order an interval playlist plays its items.
enum class PlaylistOrder { sequential, shuffle };

inline constexpr std::array<PlaylistOrder, 2> allPlaylistOrders = {PlaylistOrder::sequential, PlaylistOrder::shuffle};

std::string_view toString(PlaylistOrder order);
std::optional<PlaylistOrder> playlistOrderFromString(std::string_view text);
std::string displayName(PlaylistOrder order);

// One slot of a time-of-day playlist.
struct TimeSlot {
    Uuid id;
    std::string name;
    // Minutes after local midnight; values outside a day are kept (the rotation rules
    // decide what they mean) but bounded on reading, see `kStartMinuteBound`.
    std::int64_t startMinute = 0;
    std::optional<Uuid> itemID;

    // A hand-edited value far outside a day must not overflow the calendar arithmetic
    // later; any value beyond a day either side is read as exactly a day either side,
    // which stays outside the clock's range just the same.
    static constexpr std::int64_t kStartMinuteBound = 24 * 60;

    // Morning 06:00, daytime 09:00, evening 17:00 and night 20:00, with fresh identifiers.
    static std::vector<TimeSlot> defaults();
    // The name in the current language (the default names are translated).
    std::string displayName() const;

    // "itemID" is left out when absent.
    nlohmann::json toJson() const;
    // "startMinute" is required; a missing "id" gets a fresh identifier, a missing "name"
    // is empty. Throws `platform::JsonError`.
    static TimeSlot fromJson(const platform::JsonValue& value);

    friend bool operator==(const TimeSlot&, const TimeSlot&) = default;
};

// A list of library items a display shows in turn.
struct Playlist {
    Uuid id;
    std::string name;
    std::vector<Uuid> itemIDs;
    PlaylistMode mode = PlaylistMode::interval;
    // Seconds each item stays, for interval playlists.
    double interval = 900;
    PlaylistOrder order = PlaylistOrder::sequential;
    bool waitForVideoEnd = false;
    bool advanceOnUnlock = false;
    bool syncDisplays = true;
    std::vector<TimeSlot> timeSlots;

    // The intervals the editor offers, in seconds; the first is also the shortest the
    // rotation honours.
    static constexpr std::array<double, 9> intervalPresets = {60, 300, 900, 1800, 3600, 7200, 21600, 43200, 86400};
    // A hand-edited interval is read as at most a year (and not below zero), so the
    // rotation's date arithmetic cannot overflow.
    static constexpr double kMaxInterval = 365.0 * 24 * 60 * 60;

    // Every field, empty arrays and false flags included.
    nlohmann::json toJson() const;
    // Tolerant: only "id" is required; missing or null keys take the defaults (interval
    // 900, sequential, `syncDisplays` true, four fresh default slots); a "mode" or "order"
    // that is not a raw string reads as interval / sequential. A mistyped name, item list,
    // interval, flag or slot throws `platform::JsonError`.
    static Playlist fromJson(const platform::JsonValue& value);

    friend bool operator==(const Playlist&, const Playlist&) = default;
};

}  // namespace vorlith
