#pragma once

// project.json texts and playlists for tests of Wallpaper Engine property values.

#include "core/models/Playlist.h"
#include "platform/values/Uuid.h"

#include <string>
#include <utility>
#include <vector>

namespace vorlith::testing {

// Property declarations of project.json, by what they make of an item.
inline constexpr const char* kSpeed = R"("speed": {"type": "slider", "min": 0, "max": 10, "value": 1})";
inline constexpr const char* kSwitch = R"("on": {"type": "bool", "value": false})";
inline constexpr const char* kHeading = R"("heading": {"type": "text", "text": "Look"})";
inline constexpr const char* kName = R"("name": {"type": "textinput", "value": "x"})";
inline constexpr const char* kFlatSlider = R"("flat": {"type": "slider", "min": 5, "max": 5})";
inline constexpr const char* kFilePicker = R"("picture": {"type": "file"})";

// A web project titled "T" that declares `properties`.
inline std::string projectJSON(const std::vector<std::string>& properties) {
    std::string members;
    for (const auto& property : properties) members += (members.empty() ? "" : ", ") + property;
    return R"({"type": "web", "title": "T", "general": {"properties": {)" + members + "}}}";
}

// A playlist of `items` with the default time slots.
inline Playlist makePlaylist(std::vector<Uuid> items, PlaylistMode mode = PlaylistMode::interval) {
    Playlist list;
    list.id = Uuid::random();
    list.name = "列表";
    list.itemIDs = std::move(items);
    list.mode = mode;
    list.timeSlots = TimeSlot::defaults();
    return list;
}

}  // namespace vorlith::testing
