/*
 * Turns what a display is playing into the file name of its still. The signature gathers what
 * affects the picture, canonicalJSON writes it as one fixed text, and stillName hashes that text.
 * Equal signatures therefore lead to the same file, which lets a finished still be found again,
 * while a change in the hashed values gives a new name. A looser comparison tells whether two
 * signatures show the same wallpaper.
 */
#include "app/systemwallpaper/SystemWallpaperSignature.h"

#include "platform/crypto/Sha256.h"
#include "platform/json/JsonWriter.h"

#include <glib.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace vorlith {

namespace {

std::string absoluteString(const LibraryStore::EntryURL& url) {
    if (auto* address = std::get_if<std::string>(&url)) return *address;
    const auto& path = std::get<std::filesystem::path>(url);
    // GLib returns null for a path it can't turn into a URI, such as a relative one; the plain
    // path is used then. The returned text belongs to the caller and must be released with g_free.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return path.string();
    std::string text(uri);
    g_free(uri);
    return text;
}

// Numbers that JSON cannot carry take a text form, so every signature has a name.
nlohmann::json numberValue(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return value;
}

nlohmann::json propertyValue(const WEValue& value) {
    if (value.isNumber()) return numberValue(value.asNumber());
    if (value.isBool()) return value.asBool();
    return value.asString();
}

// Gives the folder's inode number, so a folder replaced under the same path leads to another name.
// A folder that can't be examined gives an empty text.
std::string fileNumber(const std::filesystem::path& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) return "";
    return std::to_string(static_cast<unsigned long long>(status.st_ino));
}

// Casting a value outside the integer's range is undefined, so such values and non-finite ones
// become 0.
std::int64_t wholePixels(double value) {
    if (!std::isfinite(value) || std::fabs(value) >= 9e15) return 0;
    return static_cast<std::int64_t>(value);
}

}  // namespace

std::string hexText(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        // The high four bits come first: 0x4f gives '4', then 15 gives 'f'.
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// No signature exists without an item and an entry to show.
std::optional<SystemWallpaperSignature> SystemWallpaperSignature::make(const DisplayPlayback& playback) {
    if (!playback.item || !playback.entryURL) return std::nullopt;
    SystemWallpaperSignature signature;
    signature.itemID = playback.item->id;
    signature.entryURL = *playback.entryURL;
    // Web wallpapers use fill whatever the playback says, so changing the setting does not give
    // them a new still.
    signature.scaleMode = playback.item->kind == WallpaperKind::web ? ScaleMode::fill : playback.scaleMode;
    // The frame size is multiplied by the backing scale: 1512 by 982 at scale 2 gives 3024 by
    // 1964. Rounding to whole pixels lets isComplete compare the size with the one in the JPEG
    // header.
    signature.pixelSize = {std::round(playback.display.frame.width * playback.display.backingScale),
                           std::round(playback.display.frame.height * playback.display.backingScale)};
    signature.userProperties = playback.userProperties;
    signature.liveScene = playback.liveScene;
    signature.media = playback.sceneMedia;
    if (!playback.liveScene) {
        if (playback.liveStill) signature.liveStill = modificationDate(*playback.liveStill);
    } else {
        // A render scale of 1.0 is left out, so it gives the same name as having none.
        if (playback.performance.renderScale != 1.0) signature.renderScale = playback.performance.renderScale;
        signature.liveStillFile = playback.liveStill;
    }
    return signature;
}

// User properties, render scale and media are not compared, so a change in these alone still
// counts as the same wallpaper.
bool SystemWallpaperSignature::sameWallpaper(const SystemWallpaperSignature& other) const {
    return itemID == other.itemID && entryURL == other.entryURL && scaleMode == other.scaleMode &&
           pixelSize == other.pixelSize && liveScene == other.liveScene && liveStill == other.liveStill;
}

std::optional<SystemWallpaperSignature::Date> SystemWallpaperSignature::modificationDate(
    const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return std::nullopt;
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(status.st_mtim.tv_sec) +
                                                           std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

// nlohmann::json keeps object keys sorted, so the order of the assignments does not affect the
// text. Optional values are written only when present.
std::string SystemWallpaperSignature::canonicalJSON(bool provisional, bool standIn) const {
    nlohmann::json tree = nlohmann::json::object();
    tree["item"] = itemID.toString();
    tree["entry"] = absoluteString(entryURL);
    tree["scale"] = std::string(toString(scaleMode));
    tree["width"] = wholePixels(pixelSize.width);
    tree["height"] = wholePixels(pixelSize.height);
    nlohmann::json properties = nlohmann::json::object();
    for (const auto& [key, value] : userProperties) properties[key] = propertyValue(value);
    tree["properties"] = std::move(properties);
    if (liveScene) {
        tree["scene"] = {liveScene->project.string(), liveScene->assets.string(), fileNumber(liveScene->assets)};
    }
    std::optional<Date> date = liveStill;
    if (standIn) date = liveStillFile ? modificationDate(*liveStillFile) : std::nullopt;
    if (date) tree["liveStill"] = numberValue(std::chrono::duration<double>(date->time_since_epoch()).count());
    if (renderScale) tree["renderScale"] = numberValue(*renderScale);
    if (media) tree["sceneMedia"] = true;
    tree["provisional"] = provisional;
    if (standIn) tree["standIn"] = true;
    try {
        std::string text = platform::writeJson(tree, {.pretty = false});
        // The writer escapes '/' for the stores; the name's form keeps it plain. A '/' is
        // always escaped there, so every "\/" is one.
        std::string plain;
        plain.reserve(text.size());
        // Escapes are copied in pairs, so the second half of an escaped backslash is not taken for
        // the start of "\/". The text a\/b becomes a/b, while an escaped backslash stays as it is.
        for (std::size_t index = 0; index < text.size(); ++index) {
            if (text[index] == '\\' && index + 1 < text.size() && text[index + 1] == '/') {
                plain += '/';
                ++index;
            } else if (text[index] == '\\' && index + 1 < text.size()) {
                plain += text[index];
                plain += text[++index];
            } else {
                plain += text[index];
            }
        }
        return plain;
    } catch (const Error&) {
        return "";
    }
}

// Four bytes of the SHA-256 digest give the eight hex digits that isStillName expects between the
// dash and ".jpg".
std::string SystemWallpaperSignature::stillName(const std::string& display, bool provisional, bool standIn) const {
    const std::string json = canonicalJSON(provisional, standIn);
    const auto digest =
        platform::Sha256::digest(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    return display + "-" + hexText(std::span(digest.data(), 4)) + ".jpg";
}

}  // namespace vorlith
