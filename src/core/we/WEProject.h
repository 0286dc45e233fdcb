#pragma once

#include "core/we/WEProperty.h"
#include "core/we/WEValue.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// One Wallpaper Engine item's project.json: what the item is, its texts and entry files,
// and the user properties it declares. Reading is lenient: a member of the wrong type
// counts as absent, and a property that cannot be used is dropped.
struct WEProject {
    enum class Kind { video, web, scene, application, unknown };

    Kind kind = Kind::unknown;
    std::optional<std::string> typeName;  // "type" as written, trimmed
    std::optional<std::string> title;
    std::optional<std::string> file;        // relative to the folder, as written: see `entryFile`
    std::optional<std::string> preview;     // relative to the folder, as written: see `previewFile`
    std::vector<WEProperty> properties;     // sorted by order, then id
    std::optional<std::string> workshopID;  // 1 to 20 ASCII digits

    friend bool operator==(const WEProject&, const WEProject&) = default;

    // Reads the project.json of an item folder (an exact "project.json" first, else the
    // first name in byte order that is "project.json" in any letter case). Nothing when
    // there is none, it is no regular file, is larger than `maximumFileSize`, is not
    // strict JSON or its top level is not an object. Never throws, never logs.
    static std::optional<WEProject> load(const std::filesystem::path& folder);

    // The project of project.json's bytes (a UTF-8 byte-order mark is skipped), as `load`
    // reads it.
    static std::optional<WEProject> decode(std::span<const std::uint8_t> bytes);

    // The folder's entry file and preview picture, confined to the folder (see
    // `confinedPath`); nothing when absent or when the path would leave the folder.
    std::optional<std::filesystem::path> entryFile(const std::filesystem::path& folder) const;
    std::optional<std::filesystem::path> previewFile(const std::filesystem::path& folder) const;

    // The JSON handed to web wallpapers: {"key":{"value":…},…}, compact, keys sorted,
    // slashes unescaped; "{}" when a number is not finite.
    static std::string userPropertiesJSON(const std::map<std::string, WEValue>& values);

    // The workshop number of a "workshopid" member (nullptr when absent): a number's
    // digits or a trimmed string, at most 20 ASCII digits; otherwise nothing.
    static std::optional<std::string> parseWorkshopID(const nlohmann::json* value);

    static constexpr std::uintmax_t maximumFileSize = 16 * 1024 * 1024;
};

std::string_view toString(WEProject::Kind kind);
std::optional<WEProject::Kind> weProjectKindFromString(std::string_view text);

}  // namespace vorlith
