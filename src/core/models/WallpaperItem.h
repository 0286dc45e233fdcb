#pragma once

#include "platform/values/IsoDate.h"
#include "platform/values/Uuid.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vorlith {

namespace platform {
class JsonValue;
}

// What a library entry plays.
enum class WallpaperKind { video, image, gif, web };

inline constexpr std::array<WallpaperKind, 4> allWallpaperKinds = {WallpaperKind::video, WallpaperKind::image,
                                                                   WallpaperKind::gif, WallpaperKind::web};

std::string_view toString(WallpaperKind kind);
std::optional<WallpaperKind> wallpaperKindFromString(std::string_view text);
// The label in the current language.
std::string displayName(WallpaperKind kind);

// How a web entry came into the library.
enum class WebSource { folder, file, zip, url };

inline constexpr std::array<WebSource, 4> allWebSources = {WebSource::folder, WebSource::file, WebSource::zip,
                                                           WebSource::url};

std::string_view toString(WebSource source);
std::optional<WebSource> webSourceFromString(std::string_view text);

// One entry of the library. Its content lives in the folder `AppPaths::itemDirectory(id)`.
struct WallpaperItem {
    Uuid id;
    std::string name;
    WallpaperKind kind = WallpaperKind::image;
    // The file to play, relative to the entry's folder; absent for a web entry added by
    // address. It comes from imported content, so `LibraryStore` confines it to the folder.
    std::optional<std::string> entryPath;
    // The absolute web address of a web entry added by address.
    std::optional<std::string> remoteURL;
    std::optional<WebSource> webSource;
    Date addedAt;
    bool hasThumbnail = false;
    // True for an entry made from a Wallpaper Engine scene package.
    std::optional<bool> staticScene;

    // The kinds that can carry sound.
    bool hasAudio() const { return kind == WallpaperKind::video || kind == WallpaperKind::web; }

    // One object of library.json; empty optionals are left out.
    nlohmann::json toJson() const;
    // Strict: a missing required key, a value of the wrong type, an unknown kind or web
    // source, or a malformed UUID, date or URL throws `platform::JsonError`. Optional keys
    // may be missing or null.
    static WallpaperItem fromJson(const platform::JsonValue& value);

    friend bool operator==(const WallpaperItem&, const WallpaperItem&) = default;
};

// Whether `text` is an absolute URL: a scheme, a colon and the rest, without spaces or
// control characters.
bool isAbsoluteUrl(std::string_view text);

}  // namespace vorlith
