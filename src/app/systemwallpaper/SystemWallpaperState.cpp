/*
 * Converts the sync's state to JSON and back, and desktop image options to a form that can be
 * stored. `save` writes what `encode` builds, and `load` reads it through `decode`; the two must
 * agree on keys, on dates as seconds since 2001 and on pictures as file URLs. Values that are not
 * set are left out when writing and stay empty when reading. A file that doesn't decode is moved
 * aside under a free name, and the state starts empty.
 */
#include "app/systemwallpaper/SystemWallpaperState.h"

#include "app/systemwallpaper/SystemWallpaperLog.h"
#include "platform/desktop/DesktopImagePlacement.h"
#include "platform/files/AtomicFile.h"
#include "platform/json/Json.h"
#include "platform/json/JsonWriter.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <ctime>

namespace vorlith {

namespace {

// The file's points in time count from 1 January 2001 UTC.
constexpr double referenceDateOffset = 978307200.0;
// Far beyond any date the sync writes, yet safe to convert without overflow.
constexpr double largestSeconds = 1e11;

// The clock counts from 1970, so the offset is subtracted: midnight UTC on 2 January 2001 is
// 978393600 there and 86400 in the file.
double secondsSince2001(SystemWallpaperState::Date date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count() - referenceDateOffset;
}

SystemWallpaperState::Date dateAt(const platform::JsonValue& value) {
    const double seconds = value.asDouble();
    // NaN needs the `isfinite` check, as comparing it with the limit is false. The range has to be
    // checked before the cast, since converting a too large double to the clock's integer ticks is
    // undefined.
    if (!std::isfinite(seconds) || std::fabs(seconds) > largestSeconds) value.fail("a date out of range");
    return SystemWallpaperState::Date(std::chrono::duration_cast<SystemWallpaperState::Date::duration>(
        std::chrono::duration<double>(seconds + referenceDateOffset)));
}

// GLib escapes what a URL can't hold, such as a space as %20, and refuses a relative path, which
// becomes an encoding error here.
std::string fileURL(const std::filesystem::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) throw platform::JsonEncodeError("not an absolute file path: " + path.string());
    std::string text(uri);
    // The text belongs to the caller and must go back through `g_free`, after it has been copied.
    g_free(uri);
    return text;
}

std::filesystem::path filePath(const platform::JsonValue& value) {
    const std::string text = value.asString();
    // Undoes the escaping of `fileURL`; null means the text is no usable file URL. The host part
    // is not asked for.
    gchar* path = g_filename_from_uri(text.c_str(), nullptr, nullptr);
    if (!path) value.fail("not a file URL: \"" + text + "\"");
    std::filesystem::path result(path);
    g_free(path);
    return result;
}

// Only the URL is always written. The other keys appear when they have a value, so reading back
// can tell "not set" from false or zero.
nlohmann::json encodeOriginal(const OriginalWallpaper& original) {
    nlohmann::json tree = nlohmann::json::object();
    tree["url"] = fileURL(original.url);
    if (original.imageScaling) tree["imageScaling"] = *original.imageScaling;
    if (original.allowClipping) tree["allowClipping"] = *original.allowClipping;
    if (original.fillColor) tree["fillColor"] = *original.fillColor;
    if (!original.desktopSettings.empty()) tree["desktopSettings"] = original.desktopSettings;
    return tree;
}

// Mirrors `encodeOriginal`: a key added there has to be read here. A value of the wrong type fails
// the whole document and is not skipped.
OriginalWallpaper decodeOriginal(const platform::JsonValue& value) {
    if (!value.isObject()) value.fail("expected an object, found " + value.typeName());
    OriginalWallpaper original;
    original.url = filePath(value["url"]);
    if (auto scaling = value.find("imageScaling")) {
        const std::int64_t number = scaling->asInt64();
        // Checked before the cast, which would turn -1 into 18446744073709551615.
        if (number < 0) scaling->fail("a negative scaling");
        original.imageScaling = static_cast<std::uint64_t>(number);
    }
    original.allowClipping = value.optionalBoolean("allowClipping");
    if (auto color = value.find("fillColor")) {
        if (!color->isArray()) color->fail("expected an array, found " + color->typeName());
        std::vector<double> components;
        // Any number of components is accepted and kept; `options` uses the colour only if there
        // are exactly four.
        for (const auto& component : color->elements()) components.push_back(component.asDouble());
        original.fillColor = std::move(components);
    }
    if (auto settings = value.find("desktopSettings")) {
        if (!settings->isObject()) settings->fail("expected an object, found " + settings->typeName());
        for (const auto& key : settings->keys()) original.desktopSettings[key] = settings->string(key);
    }
    return original;
}

// Local time in a form fit for file names, such as 20240305-140709. That is 15 characters and the
// final zero, well within the buffer.
std::string localStamp(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

}  // namespace

// Takes the scaling, clipping and fill colour out of the options into typed fields, and keeps text
// values under their own keys. Options of any other kind are not carried over, so `options` can't
// give them back.
OriginalWallpaper::OriginalWallpaper(std::filesystem::path pictureURL, const platform::DesktopImageOptions& options)
    : url(std::move(pictureURL)) {
    imageScaling = platform::scalingOption(options);
    allowClipping = platform::clippingOption(options);
    if (auto color = platform::fillColorOption(options))
        fillColor = std::vector<double>{color->red, color->green, color->blue, color->alpha};
    for (const auto& [key, value] : options) {
        if (auto* text = std::get_if<std::string>(&value)) desktopSettings[key] = *text;
    }
}

// The way back from the stored fields to options. Fields that are not set add no key.
platform::DesktopImageOptions OriginalWallpaper::options() const {
    platform::DesktopImageOptions result;
    if (imageScaling) result[platform::desktopImageScalingKey] = *imageScaling;
    if (allowClipping) result[platform::desktopImageAllowClippingKey] = *allowClipping;
    // The components are read by position as red, green, blue and alpha, so a list of another
    // length is left out.
    if (fillColor && fillColor->size() == 4) {
        const auto& color = *fillColor;
        result[platform::desktopImageFillColorKey] = platform::DesktopColor{color[0], color[1], color[2], color[3]};
    }
    // Comes last, so a stored text under one of the three keys above would replace the value set
    // there.
    for (const auto& [key, value] : desktopSettings) result[key] = value;
    return result;
}

// Writes `displays` even when it is empty, because `decode` requires an object there. The other
// top-level keys are written only if they are set.
std::string SystemWallpaperState::encode() const {
    nlohmann::json tree = nlohmann::json::object();
    nlohmann::json records = nlohmann::json::object();
    for (const auto& [displayID, record] : displays) {
        nlohmann::json entry = nlohmann::json::object();
        if (record.original) entry["original"] = encodeOriginal(*record.original);
        if (record.originalProvider) entry["originalProvider"] = *record.originalProvider;
        if (record.still) entry["still"] = *record.still;
        records[displayID] = std::move(entry);
    }
    tree["displays"] = std::move(records);
    // Each inner pair starts with a text, which makes the JSON library build an object here and
    // not an array of arrays.
    if (snapshot) tree["snapshot"] = {{"takenAt", secondsSince2001(snapshot->takenAt)}, {"sha256", snapshot->sha256}};
    if (restorePending) tree["restorePending"] = secondsSince2001(*restorePending);
    if (storeRestoreFailures) tree["storeRestoreFailures"] = *storeRestoreFailures;
    return platform::writeJson(tree);
}

// Fails as a whole on the first value that doesn't fit, so a caller never gets a partly filled
// state.
SystemWallpaperState SystemWallpaperState::decode(std::string_view text) {
    auto document = platform::JsonDocument::parse(text);
    auto root = document.root();
    if (!root.isObject()) root.fail("expected an object, found " + root.typeName());
    SystemWallpaperState state;
    auto records = root["displays"];
    if (!records.isObject()) records.fail("expected an object, found " + records.typeName());
    for (const auto& displayID : records.keys()) {
        auto entry = records[displayID];
        if (!entry.isObject()) entry.fail("expected an object, found " + entry.typeName());
        Record record;
        if (auto original = entry.find("original")) record.original = decodeOriginal(*original);
        record.originalProvider = entry.optionalString("originalProvider");
        record.still = entry.optionalString("still");
        state.displays[displayID] = std::move(record);
    }
    if (auto taken = root.find("snapshot")) {
        if (!taken->isObject()) taken->fail("expected an object, found " + taken->typeName());
        // Once a snapshot is there it needs both its date and its digest; neither is optional.
        state.snapshot = Snapshot{dateAt((*taken)["takenAt"]), taken->string("sha256")};
    }
    if (auto pending = root.find("restorePending")) state.restorePending = dateAt(*pending);
    state.storeRestoreFailures = root.optionalInt64("storeRestoreFailures");
    return state;
}

// Always gives a usable state. A file that can't be read, for example because none was saved yet,
// gives an empty one without a log entry; one that doesn't decode is also kept under another name.
SystemWallpaperState SystemWallpaperState::load(const std::filesystem::path& file,
                                                std::chrono::system_clock::time_point now) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = platform::readFile(file, 64 * 1024 * 1024);
    } catch (const platform::FileError&) {
        return {};
    }
    try {
        return decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const platform::JsonError& error) {
        const std::string first = file.filename().string() + ".corrupt-" + localStamp(now);
        std::string name = first;
        std::error_code taken;
        // The first name tried has no suffix. If state.json.corrupt-20240305-140709 is taken, the
        // next ones end in -2, -3 and so on, so an earlier corrupt file isn't overwritten.
        for (int suffix = 2; std::filesystem::exists(file.parent_path() / name, taken); ++suffix)
            name = first + "-" + std::to_string(suffix);
        std::error_code moveError;
        // Moving the file out of the way keeps its content from being replaced by the next save. A
        // failed move is only logged, and the state starts empty all the same.
        std::filesystem::rename(file, file.parent_path() / name, moveError);
        if (moveError) {
            systemWallpaperLog().error("{} is corrupt ({}) and can't be moved aside ({}); starting empty", file,
                                       error.what(), moveError.message());
        } else {
            systemWallpaperLog().error("{} is corrupt ({}); moved to {}, starting empty", file, error.what(), name);
        }
        return {};
    }
}

void SystemWallpaperState::save(const std::filesystem::path& file) const {
    // Encoding comes first because it can throw, for instance on a relative picture path; the file
    // on disk is then still untouched.
    const std::string text = encode();
    platform::writeFileCreatingFolder(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace vorlith
