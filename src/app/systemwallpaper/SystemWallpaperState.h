#pragma once

#include "platform/desktop/DesktopImageBackend.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

// A user's own desktop picture as the sync recorded it before replacing it.
struct OriginalWallpaper {
    std::filesystem::path url;
    std::optional<std::uint64_t> imageScaling;
    std::optional<bool> allowClipping;
    // sRGB red, green, blue, alpha, each 0…1; only a list of four is handed back.
    std::optional<std::vector<double>> fillColor;
    // The desktop's own settings without a portable form (see DesktopImageOption), so that
    // a GNOME user's dark-style picture or tiled layout comes back too.
    std::map<std::string, std::string> desktopSettings;

    OriginalWallpaper() = default;
    OriginalWallpaper(std::filesystem::path pictureURL, const platform::DesktopImageOptions& options);

    platform::DesktopImageOptions options() const;

    friend bool operator==(const OriginalWallpaper&, const OriginalWallpaper&) = default;
};

// What the system wallpaper sync remembers across runs (state.json): per display the
// user's picture and the still set in its place, the store snapshot's record and the
// bookkeeping of restores through the store.
struct SystemWallpaperState {
    using Date = std::chrono::system_clock::time_point;

    struct Record {
        std::optional<OriginalWallpaper> original;
        std::optional<std::string> originalProvider;
        std::optional<std::string> still;
        friend bool operator==(const Record&, const Record&) = default;
    };
    struct Snapshot {
        Date takenAt;
        std::string sha256;
        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };

    std::map<std::string, Record> displays;
    std::optional<Snapshot> snapshot;
    std::optional<Date> restorePending;
    std::optional<std::int64_t> storeRestoreFailures;

    // The file's state; an empty state when it is missing or unreadable. A file that does
    // not decode is moved aside as "<name>.corrupt-<yyyyMMdd-HHmmss>" (then "-2", "-3"…,
    // stamped in local time at `now`) and logged.
    static SystemWallpaperState load(const std::filesystem::path& file,
                                     std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
    // Creates the folder, writes atomically; throws `platform::FileError` or
    // `platform::JsonEncodeError` and leaves the previous file.
    void save(const std::filesystem::path& file) const;

    std::string encode() const;
    // Throws `platform::JsonError`.
    static SystemWallpaperState decode(std::string_view text);

    friend bool operator==(const SystemWallpaperState&, const SystemWallpaperState&) = default;
};

}  // namespace vorlith
