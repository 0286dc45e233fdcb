/*
 * Builds an application data folder on disk for a test and reads it back. Library entries and
 * playlists are held as JSON arrays in memory, and each change rewrites the whole file of its
 * kind, so the two files match what was added through this object. Settings are not held: they go
 * straight to disk and are parsed anew on each read, so a test sees what the application saved
 * last.
 */
#include "harness/UserLibrary.h"

#include "platform/image/ImageEncodingTestSupport.h"

#include <fstream>
#include <sstream>

namespace vorlith::integration {

namespace fs = std::filesystem;

UserLibrary::UserLibrary(fs::path root) : root_(std::move(root)) { fs::create_directories(root_ / "Wallpapers"); }

fs::path UserLibrary::addItem(const std::string& id, const std::string& name, const std::string& kind,
                              const std::string& entryPath) {
    const fs::path folder = itemFolder(id);
    fs::create_directories(folder);
    // As the library store writes it.
    library_.push_back({
        {"addedAt", "2025-01-01T00:00:00Z"},
        {"entryPath", entryPath},
        {"hasThumbnail", false},
        {"id", id},
        {"kind", kind},
        {"name", name},
    });
    save();
    return folder;
}

void UserLibrary::addStill(const std::string& id, const std::string& name, std::uint32_t colour) {
    const fs::path folder = addItem(id, name, "image", "picture.png");
    std::vector<std::uint8_t> pixels;
    // Splits the colour into opaque RGBA bytes, the casts dropping the higher bits: 0x3366CC
    // becomes 33 66 CC FF.
    for (int i = 0; i < 64 * 64; ++i)
        pixels.insert(pixels.end(), {static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
                                     static_cast<std::uint8_t>(colour), 0xFF});
    writeBytes(folder / "picture.png", platform::testing::encodePng(pixels, 64, 64));
}

void UserLibrary::setEntryField(const std::string& id, const std::string& key, const nlohmann::json& value) {
    // An id that matches no entry changes nothing, though the file is still rewritten.
    for (auto& entry : library_)
        if (entry["id"] == id) entry[key] = value;
    save();
}

void UserLibrary::addPlaylist(const nlohmann::json& playlist) {
    playlists_.push_back(playlist);
    writeText(root_ / "playlists.json", nlohmann::json{{"playlists", playlists_}}.dump(2));
}

void UserLibrary::save() const { writeText(root_ / "library.json", library_.dump(2)); }

void UserLibrary::saveSettings(const nlohmann::json& settings) const {
    writeText(root_ / "settings.json", settings.dump(2));
}

std::optional<nlohmann::json> UserLibrary::readJson(const std::string& name) const {
    std::ifstream stream(root_ / name);
    if (!stream) return std::nullopt;
    std::stringstream text;
    text << stream.rdbuf();
    // The last argument turns parse exceptions off, so a file that is empty or caught half written
    // gives a discarded value and then nullopt, and a caller can simply read again later.
    nlohmann::json parsed = nlohmann::json::parse(text.str(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

std::optional<nlohmann::json> UserLibrary::settings() const { return readJson("settings.json"); }

void UserLibrary::writeBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void UserLibrary::writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

}  // namespace vorlith::integration
