#pragma once

#include "app/model/DisplayPlayback.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vorlith {

// What a display's still has to show. Equal signatures need no new still; the signature
// with the display is also hashed into the still's file name, so equal content always
// gets the same name, also in a later run.
struct SystemWallpaperSignature {
    using Date = std::chrono::system_clock::time_point;
    struct PixelSize {
        double width = 0;
        double height = 0;
        friend bool operator==(const PixelSize&, const PixelSize&) = default;
    };

    Uuid itemID;
    LibraryStore::EntryURL entryURL;
    ScaleMode scaleMode = ScaleMode::fill;
    PixelSize pixelSize;
    std::map<std::string, WEValue> userProperties;
    std::optional<LiveScene> liveScene;
    std::optional<Date> liveStill;
    std::optional<double> renderScale;
    bool media = false;
    std::optional<std::filesystem::path> liveStillFile;

    // Nothing when the playback has no item or no entry.
    static std::optional<SystemWallpaperSignature> make(const DisplayPlayback& playback);

    // Both show the same wallpaper, whatever their property values, render scale and media.
    bool sameWallpaper(const SystemWallpaperSignature& other) const;

    // "<display>-<8 lower-case hex>.jpg" of a digest of the canonical JSON form.
    std::string stillName(const std::string& display, bool provisional, bool standIn) const;
    // The canonical JSON that `stillName` digests.
    std::string canonicalJSON(bool provisional, bool standIn) const;

    static std::optional<Date> modificationDate(const std::filesystem::path& file);

    friend bool operator==(const SystemWallpaperSignature&, const SystemWallpaperSignature&) = default;
};

// Bytes as two lower-case hexadecimal digits each, without separators.
std::string hexText(std::span<const std::uint8_t> bytes);

}  // namespace vorlith
