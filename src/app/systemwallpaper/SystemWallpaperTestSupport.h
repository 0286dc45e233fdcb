#pragma once

// Displays and playbacks for the system wallpaper sync's tests. Include from tests only.

#include "app/model/DisplayPlayback.h"

#include <cstdint>
#include <string>

namespace vorlith::testing {

inline DisplayInfo syncDisplay(const std::string& id, std::uint32_t number, double width = 16, double height = 9,
                               double scale = 1) {
    DisplayInfo display;
    display.id = id;
    display.displayID = number;
    display.name = "Monitor-" + std::to_string(number);
    display.frame = {0, 0, width, height};
    display.backingScale = scale;
    return display;
}

inline WallpaperItem syncItem(std::uint8_t seed, WallpaperKind kind = WallpaperKind::video) {
    Uuid::Bytes bytes{};
    bytes[15] = seed;
    WallpaperItem item;
    item.id = Uuid(bytes);
    item.name = "Item " + std::to_string(seed);
    item.kind = kind;
    item.entryPath = "video.mp4";
    return item;
}

inline DisplayPlayback syncPlayback(const DisplayInfo& display, std::uint8_t itemSeed,
                                    ScaleMode mode = ScaleMode::fill) {
    DisplayPlayback playback;
    playback.display = display;
    playback.item = syncItem(itemSeed);
    playback.entryURL = LibraryStore::EntryURL(std::filesystem::path("/items/" + std::to_string(itemSeed) + "/v.mp4"));
    playback.scaleMode = mode;
    return playback;
}

}  // namespace vorlith::testing
