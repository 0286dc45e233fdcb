/*
 * Keeps the pictures of all Spaces and displays in one JSON file and holds none of them in memory
 * between calls. A getter checks the screen, reads and decodes the whole file, then picks the
 * entry for the current Space and display. A set reads the same way, replaces one entry in the
 * decoded map and writes the whole map back. The two differ on a bad file: getters report no
 * picture, while a set throws and writes nothing.
 */
#include "platform/desktop/FileDesktopImageBackend.h"

#include "platform/files/AtomicFile.h"
#include "platform/json/Json.h"
#include "platform/json/JsonWriter.h"

#include <nlohmann/json.hpp>

#include <map>

namespace vorlith::platform {

namespace {

struct Picture {
    std::filesystem::path url;
    DesktopImageOptions options;
};

// Wraps the value in an object whose single key names its kind, since a bare JSON number would not
// tell an unsigned 2 from a real 2.0. `decodeOption` must know every key written here: a new kind
// added on one side alone would make the whole file undecodable.
nlohmann::json encodeOption(const DesktopImageOption& value) {
    return std::visit(
        [](const auto& held) -> nlohmann::json {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, std::uint64_t>) {
                return {{"unsigned", held}};
            } else if constexpr (std::is_same_v<Held, double>) {
                return {{"real", held}};
            } else if constexpr (std::is_same_v<Held, bool>) {
                return {{"truth", held}};
            } else if constexpr (std::is_same_v<Held, DesktopColor>) {
                // The JSON library turns a braced list of string-led pairs into an object, and
                // these four plain numbers into an array.
                return {{"color", {held.red, held.green, held.blue, held.alpha}}};
            } else {
                return {{"text", held}};
            }
        },
        value);
}

DesktopImageOption decodeOption(const JsonValue& value) {
    // Exactly one member is required, so a value can't claim two kinds and leave the choice to the
    // order of the checks below.
    if (!value.isObject() || value.size() != 1) value.fail("expected an object with one kind of value");
    if (auto number = value.find("unsigned")) {
        const std::int64_t whole = number->asInt64();
        // Reading the number as signed lets -1 be refused here; cast straight to unsigned it would
        // become a huge scaling.
        if (whole < 0) number->fail("a negative unsigned number");
        return static_cast<std::uint64_t>(whole);
    }
    if (auto real = value.find("real")) return real->asDouble();
    if (auto truth = value.find("truth")) return truth->asBool();
    if (auto text = value.find("text")) return text->asString();
    if (auto color = value.find("color")) {
        if (!color->isArray() || color->size() != 4) color->fail("expected four colour components");
        return DesktopColor{color->at(0).asDouble(), color->at(1).asDouble(), color->at(2).asDouble(),
                            color->at(3).asDouble()};
    }
    // The function ends without a return, so it relies on `fail` throwing, as do the checks above.
    value.fail("an option of no known kind");
}

Picture decodePicture(const JsonValue& value) {
    if (!value.isObject()) value.fail("expected an object, found " + value.typeName());
    Picture picture;
    picture.url = value.string("url");
    // `setDesktopImageURL` refuses relative paths before storing them, so one found here did not
    // come from this class.
    if (!picture.url.is_absolute()) value["url"].fail("not an absolute path");
    // Options may be left out; the picture then has none.
    if (auto options = value.find("options")) {
        if (!options->isObject()) options->fail("expected an object, found " + options->typeName());
        for (const auto& key : options->keys()) picture.options[key] = decodeOption((*options)[key]);
    }
    return picture;
}

// Every display's picture on every Space, checked whole so that a set never rewrites a
// file it does not understand. Nothing yet when there is no file. Throws
// `DesktopImageError` when it cannot be read and `JsonError` when it does not decode.
using Pictures = std::map<std::string, std::map<std::string, Picture>>;

Pictures readPictures(const std::filesystem::path& file) {
    std::error_code missing;
    // The link itself is examined, not its target, so a dangling link goes on to the read instead
    // of passing for a file not made yet.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, missing))) return {};
    std::vector<std::uint8_t> bytes;
    try {
        bytes = readFile(file, FileDesktopImageBackend::largestFile);
    } catch (const FileError& error) {
        // Read failures change type here, while decoding errors below leave as `JsonError`.
        // `setDesktopImageURL` relies on that split: it rewords only the latter and lets this one
        // through.
        throw DesktopImageError("can't read the desktop pictures in " + file.string() + ": " + error.what());
    }
    auto document = JsonDocument::parse(bytes);
    auto root = document.root();
    if (!root.isObject()) root.fail("expected an object, found " + root.typeName());
    Pictures pictures;
    auto spaces = root.find("spaces");
    if (!spaces) return pictures;
    if (!spaces->isObject()) spaces->fail("expected an object, found " + spaces->typeName());
    for (const auto& space : spaces->keys()) {
        auto displays = (*spaces)[space];
        if (!displays.isObject()) displays.fail("expected an object, found " + displays.typeName());
        // One bad entry fails the whole read, even when the caller wants another display. A Space
        // without displays gets no entry, as the map is touched only inside this loop.
        for (const auto& displayID : displays.keys()) pictures[space][displayID] = decodePicture(displays[displayID]);
    }
    return pictures;
}

nlohmann::json encodePictures(const Pictures& pictures) {
    // Starting from `object()` makes an empty map write as {}. A default JSON value would stay
    // null, and the reader insists on objects.
    nlohmann::json spaces = nlohmann::json::object();
    for (const auto& [space, displays] : pictures) {
        nlohmann::json entries = nlohmann::json::object();
        for (const auto& [displayID, picture] : displays) {
            nlohmann::json options = nlohmann::json::object();
            for (const auto& [key, value] : picture.options) options[key] = encodeOption(value);
            entries[displayID] = {{"url", picture.url.string()}, {"options", std::move(options)}};
        }
        spaces[space] = std::move(entries);
    }
    return {{"spaces", std::move(spaces)}};
}

// The display's picture on the Space; nothing when there is none or the file is unreadable
// (a desktop that cannot tell shows no picture file).
std::optional<Picture> readPicture(const std::filesystem::path& file, const std::string& space,
                                   const std::string& displayID) {
    Pictures pictures;
    try {
        // Both failures below end as no picture. A set must not go through this function: it would
        // take a corrupt file for an empty one and overwrite it.
        pictures = readPictures(file);
    } catch (const DesktopImageError&) {
        return std::nullopt;
    } catch (const JsonError&) {
        return std::nullopt;
    }
    const auto onSpace = pictures.find(space);
    if (onSpace == pictures.end()) return std::nullopt;
    const auto found = onSpace->second.find(displayID);
    if (found == onSpace->second.end()) return std::nullopt;
    return found->second;
}

}  // namespace

FileDesktopImageBackend::FileDesktopImageBackend(Setup setup) : setup_(std::move(setup)) {}

std::filesystem::path FileDesktopImageBackend::standardFile(const std::filesystem::path& systemRoot) {
    return systemRoot / "desktop" / "pictures.json";
}

std::filesystem::path FileDesktopImageBackend::currentSpaceFile(const std::filesystem::path& systemRoot) {
    return systemRoot / "agent" / "CurrentSpace";
}

bool FileDesktopImageBackend::screenExists(const DesktopDisplay& display) const {
    // Without a screen check in the setup, every display counts as having a screen.
    return !setup_.hasScreen || setup_.hasScreen(display.displayID);
}

// Asked anew on each call, so a switch of Space takes effect without reopening the backend.
std::string FileDesktopImageBackend::space() const { return setup_.currentSpace ? setup_.currentSpace() : ""; }

std::optional<std::filesystem::path> FileDesktopImageBackend::desktopImageURL(const DesktopDisplay& display) {
    if (!screenExists(display)) return std::nullopt;
    auto picture = readPicture(setup_.file, space(), display.id);
    if (!picture) return std::nullopt;
    return picture->url;
}

DesktopImageOptions FileDesktopImageBackend::desktopImageOptions(const DesktopDisplay& display) {
    if (!screenExists(display)) return {};
    auto picture = readPicture(setup_.file, space(), display.id);
    return picture ? picture->options : DesktopImageOptions{};
}

void FileDesktopImageBackend::setDesktopImageURL(const std::filesystem::path& url, const DesktopDisplay& display,
                                                 const DesktopImageOptions& options) {
    // Comes first, so a display without a screen is reported as such whatever the picture or the
    // file is like.
    if (!screenExists(display)) throw DisplayNotFound();
    std::error_code error;
    // The error code makes a missing file answer false rather than throw. A relative path has to
    // stop here: once stored, `decodePicture` would refuse it and every picture in the file would
    // become unreadable.
    if (!url.is_absolute() || !std::filesystem::is_regular_file(url, error))
        throw DesktopImageError("no picture file at " + url.string());
    Pictures pictures;
    try {
        pictures = readPictures(setup_.file);
    } catch (const JsonError& corrupt) {
        throw DesktopImageError("the desktop pictures in " + setup_.file.string() + " are corrupt (" + corrupt.what() +
                                "); leaving them as they are");
    }
    // Replaces this display's entry on this Space, old options included; nothing is merged. All
    // other entries go back as they were read.
    pictures[space()][display.id] = Picture{url, options};
    std::string text;
    try {
        // The full text is built before the file is touched, so an option that can't be written,
        // such as an infinite real, leaves the old file in place.
        text = writeJson(encodePictures(pictures), {.realsKeepFraction = true});
    } catch (const std::exception& unwritable) {
        throw DesktopImageError("can't record the picture " + url.string() + ": " + unwritable.what());
    }
    try {
        writeFileCreatingFolder(setup_.file,
                                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } catch (const FileError& failure) {
        throw DesktopImageError("can't write the desktop pictures to " + setup_.file.string() + ": " + failure.what());
    }
}

}  // namespace vorlith::platform
