/*
 * Converts the manifest between its JSON file and the structs, and checks that the files it names
 * lie in the data folder. Reading goes from `read()` through `decode()` to `decodeDisplay()` for
 * each entry; writing goes the other way through `encode()`. `readConfined()` adds the path check,
 * which `read()` and `load()` do not make. Writers change entries through `store()`, which
 * maintains the generation numbers that tell readers about new content.
 */
#include "lockscreen/LockScreenManifest.h"

#include "lockscreen/LockScreenJSON.h"
#include "lockscreen/LockScreenLog.h"
#include "platform/json/Json.h"

#include <nlohmann/json.hpp>

#include <system_error>
#include <utility>

namespace vorlith {

namespace {

using platform::JsonValue;

// Starts from a default `Display` and overwrites only what is present, so a missing or null member
// keeps its default, such as generation 0 and scale mode `fill`.
LockScreenManifest::Display decodeDisplay(const JsonValue& value) {
    if (!value.isObject()) value.fail("expected an object, found " + value.typeName());
    LockScreenManifest::Display display;
    if (auto generation = LockScreenJSON::member(value, "generation")) display.generation = generation->asInt64();
    // The application alone reads `itemID`, so one it cannot use costs the extension
    // nothing: it is dropped rather than failing the whole manifest.
    if (auto itemID = LockScreenJSON::member(value, "itemID"); itemID && itemID->isString()) {
        display.itemID = Uuid::fromString(itemID->asString());
    }
    if (auto kind = LockScreenJSON::member(value, "kind")) display.kind = kind->asString();
    if (auto media = LockScreenJSON::member(value, "media")) display.media = media->asString();
    if (auto still = LockScreenJSON::member(value, "still")) display.still = still->asString();
    // An unknown mode (a newer writer's, say) still shows the picture in the default way.
    if (auto mode = LockScreenJSON::member(value, "scaleMode"); mode && mode->isString()) {
        display.scaleMode =
            lockScreenScaleModeFromString(mode->asString()).value_or(LockScreenManifest::ScaleMode::fill);
    }
    return display;
}

// A missing flag reads as false, also for `enabled`, although a manifest built in memory starts
// with `enabled` true. A file that leaves it out is thus a disabled one.
bool decodeFlag(const JsonValue& root, std::string_view key) {
    const auto value = LockScreenJSON::member(root, key);
    return value ? value->asBool() : false;
}

// Empty optionals are left out instead of written as null. `decodeDisplay()` reads both the same
// way, so an entry survives the round trip.
nlohmann::json encodeDisplay(const LockScreenManifest::Display& display) {
    nlohmann::json tree = nlohmann::json::object();
    tree["generation"] = display.generation;
    if (display.itemID) tree["itemID"] = display.itemID->toString();
    if (display.kind) tree["kind"] = *display.kind;
    if (display.media) tree["media"] = *display.media;
    if (display.still) tree["still"] = *display.still;
    tree["scaleMode"] = std::string(toString(display.scaleMode));
    return tree;
}

// True when `path` names something strictly below `folder`; both already resolved.
bool isStrictlyInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    // Compares component by component, not as text: `/data/app2/x` is not inside `/data/app`,
    // though the strings share a prefix.
    auto pathPart = path.begin();
    for (const auto& folderPart : folder) {
        // A trailing separator shows up as one last empty component.
        if (folderPart.empty()) continue;
        // A path that ends early or differs in one component is outside the folder.
        if (pathPart == path.end() || *pathPart != folderPart) return false;
        ++pathPart;
    }
    for (; pathPart != path.end(); ++pathPart) {
        // Something must remain after the folder's own components. The folder itself fails, and so
        // does the folder with a trailing separator, which leaves only an empty component.
        if (!pathPart->empty()) return true;
    }
    return false;
}

void checkPath(const std::string& key, const char* field, const std::string& text,
               const std::filesystem::path& resolvedFolder) {
    // The system calls would stop reading at a NUL, and check a shorter path than the one
    // given.
    if (text.find('\0') != std::string::npos) throw LockScreenPathError(key, field, text, "contains a NUL character");
    const std::filesystem::path path(text);
    // A relative path would be resolved against the working directory, which can differ between
    // the process that writes the manifest and the one that reads it.
    if (!path.is_absolute()) throw LockScreenPathError(key, field, text, "is not an absolute path");
    std::error_code error;
    // Resolves symbolic links and `..` in the part that exists and normalises the rest, so a file
    // that does not exist yet can pass. With the folder `/d`, the text `/d/../etc/x` becomes
    // `/etc/x` and is refused below.
    const auto resolved = std::filesystem::weakly_canonical(path, error);
    if (error) throw LockScreenPathError(key, field, text, "cannot be resolved: " + error.message());
    if (!isStrictlyInside(resolved, resolvedFolder)) {
        throw LockScreenPathError(key, field, text, "lies outside the data folder");
    }
}

}  // namespace

// The base class is initialised first, so the message is built from the parameters while they
// still hold their text; only then are they moved into the members.
LockScreenPathError::LockScreenPathError(std::string displayKey, std::string field, std::string path,
                                         const std::string& reason)
    : Error("display \"" + displayKey + "\": " + field + " \"" + path + "\" " + reason),
      displayKey_(std::move(displayKey)),
      field_(std::move(field)),
      path_(std::move(path)) {}

// These words are what the manifest file stores, so changing one makes existing files fall back to
// `fill`.
std::string_view toString(LockScreenManifest::ScaleMode mode) {
    switch (mode) {
        case LockScreenManifest::ScaleMode::fill: return "fill";
        case LockScreenManifest::ScaleMode::fit: return "fit";
        case LockScreenManifest::ScaleMode::stretch: return "stretch";
        case LockScreenManifest::ScaleMode::center: return "center";
    }
    // Reached only by a value outside the enum, since the switch covers each named mode.
    return "fill";
}

// Searches through `toString()`, so both directions share one set of words. A new mode must also
// be added to `allScaleModes`, or it would be written but not recognised when read. The match is
// case-sensitive.
std::optional<LockScreenManifest::ScaleMode> lockScreenScaleModeFromString(std::string_view text) {
    for (const auto mode : LockScreenManifest::allScaleModes) {
        if (toString(mode) == text) return mode;
    }
    return std::nullopt;
}

// `store()` relies on this to detect a change. A field added to `Display` has to be compared here
// too, or a change in it alone would be discarded.
bool LockScreenManifest::Display::sameContent(const Display& other) const {
    return itemID == other.itemID && kind == other.kind && media == other.media && still == other.still &&
           scaleMode == other.scaleMode;
}

// A key that is given but unknown falls back to the primary display just like no key at all. If
// the primary key has no entry either, the result is empty. The caller gets a copy.
std::optional<LockScreenManifest::Display> LockScreenManifest::entry(const std::optional<std::string>& key) const {
    if (key) {
        if (const auto found = displays.find(*key); found != displays.end()) return found->second;
    }
    if (primaryDisplay) {
        if (const auto found = displays.find(*primaryDisplay); found != displays.end()) return found->second;
    }
    return std::nullopt;
}

void LockScreenManifest::store(const std::string& key, Display display) {
    const auto found = displays.find(key);
    if (found == displays.end()) {
        // Whatever generation the caller set is ignored, here and below; only this method assigns
        // the number.
        display.generation = 1;
        displays.emplace(key, std::move(display));
        return;
    }
    if (found->second.sameContent(display)) return;
    // The old number has to be read before the entry is replaced. An entry at generation 4 that
    // gets another still becomes 5; storing the same content again leaves it at 5.
    display.generation = found->second.generation + 1;
    found->second = std::move(display);
}

LockScreenManifest LockScreenManifest::decode(std::span<const std::uint8_t> bytes) {
    const auto document = platform::JsonDocument::parse(bytes);
    const JsonValue root = document.root();
    if (!root.isObject()) root.fail("expected an object, found " + root.typeName());

    LockScreenManifest manifest;
    // A file without a version predates versioning and is read like version 1.
    const auto version = LockScreenJSON::member(root, "version");
    // The number is kept as read and not compared with `currentVersion`, so encoding the manifest
    // again writes the same number back.
    manifest.version = version ? version->asInt64() : 0;
    manifest.enabled = decodeFlag(root, "enabled");
    manifest.userPaused = decodeFlag(root, "userPaused");
    manifest.pauseOnBattery = decodeFlag(root, "pauseOnBattery");
    manifest.pauseOnLowPower = decodeFlag(root, "pauseOnLowPower");
    manifest.pauseOnThermal = decodeFlag(root, "pauseOnThermal");
    if (auto primary = LockScreenJSON::member(root, "primaryDisplay")) manifest.primaryDisplay = primary->asString();
    if (auto displays = LockScreenJSON::member(root, "displays")) {
        if (!displays->isObject()) displays->fail("expected an object, found " + displays->typeName());
        // One entry that fails to decode fails the whole manifest. Without a `displays` member the
        // map just stays empty.
        for (const auto& key : displays->keys()) manifest.displays.emplace(key, decodeDisplay((*displays)[key]));
    }
    return manifest;
}

std::vector<std::uint8_t> LockScreenManifest::encode() const {
    nlohmann::json entries = nlohmann::json::object();
    for (const auto& [key, display] : displays) entries[key] = encodeDisplay(display);
    nlohmann::json tree = nlohmann::json::object();
    tree["version"] = version;
    // Flags are written even when false or at their default, which matters for `enabled`: left
    // out, it would read back as false.
    tree["enabled"] = enabled;
    tree["userPaused"] = userPaused;
    tree["pauseOnBattery"] = pauseOnBattery;
    tree["pauseOnLowPower"] = pauseOnLowPower;
    tree["pauseOnThermal"] = pauseOnThermal;
    if (primaryDisplay) tree["primaryDisplay"] = *primaryDisplay;
    tree["displays"] = std::move(entries);
    return LockScreenJSON::encode(tree);
}

LockScreenManifest LockScreenManifest::read(const std::filesystem::path& file) {
    return decode(LockScreenJSON::readFile(file));
}

// Turns any `Error` into an empty result, so a caller cannot tell a missing file from a damaged
// one; `read()` keeps that difference. Exceptions of other types, such as `std::bad_alloc`, pass
// through.
std::optional<LockScreenManifest> LockScreenManifest::load(const std::filesystem::path& file) {
    try {
        return read(file);
    } catch (const Error&) {
        return std::nullopt;
    }
}

LockScreenManifest LockScreenManifest::readConfined(const std::filesystem::path& file,
                                                    const std::filesystem::path& dataFolder) {
    // Outside the `try`, so file and decoding errors reach the caller without a log entry; only a
    // path error is logged here.
    LockScreenManifest manifest = read(file);
    try {
        manifest.checkPathsInside(dataFolder);
    } catch (const LockScreenPathError& error) {
        lockScreenLog().error("The manifest {} is not usable: {}", file, error.what());
        throw;
    }
    return manifest;
}

// The manifest is encoded before the write begins, so a failure to encode leaves the existing file
// untouched.
void LockScreenManifest::write(const std::filesystem::path& file) const { LockScreenJSON::write(encode(), file); }

void LockScreenManifest::checkPathsInside(const std::filesystem::path& dataFolder) const {
    std::error_code error;
    // The folder is resolved like the paths in `checkPath()`. If it were reached through a
    // symbolic link and compared unresolved, even files within it would seem to lie outside.
    const auto resolvedFolder = std::filesystem::weakly_canonical(dataFolder, error);
    // A relative folder that does not exist can come back still relative without an error, and no
    // absolute path could be matched against it.
    if (error || !resolvedFolder.is_absolute()) {
        // The empty display key marks an error about the folder itself rather than about one
        // display.
        throw LockScreenPathError("", "data folder", dataFolder.string(),
                                  "cannot be resolved: " + (error ? error.message() : "not absolute"));
    }
    // Stops at the first path refused, going by display key in sorted order and taking `media`
    // before `still`. Absent paths need no check.
    for (const auto& [key, display] : displays) {
        if (display.media) checkPath(key, "media", *display.media, resolvedFolder);
        if (display.still) checkPath(key, "still", *display.still, resolvedFolder);
    }
}

}  // namespace vorlith
