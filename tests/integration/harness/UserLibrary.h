#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlith::integration {

// The data folder of a person who used Vorlith before: library entries with their files,
// playlists and settings, written as the application writes them, and read back as it left
// them.
class UserLibrary {
public:
    explicit UserLibrary(std::filesystem::path root);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path itemFolder(const std::string& id) const { return root_ / "Wallpapers" / id; }

    // Adds an entry whose file `entryPath` the caller writes into `itemFolder(id)` (or that
    // `writeFile` writes), and returns the folder.
    std::filesystem::path addItem(const std::string& id, const std::string& name, const std::string& kind,
                                  const std::string& entryPath);
    // A still picture of one colour (0xRRGGBB), 64 by 64.
    void addStill(const std::string& id, const std::string& name, std::uint32_t colour);
    void addPlaylist(const nlohmann::json& playlist);
    // Sets a field of an entry added before, as the application would have written it.
    void setEntryField(const std::string& id, const std::string& key, const nlohmann::json& value);

    void saveSettings(const nlohmann::json& settings) const;
    // The settings as last written, or nothing while there is no whole file.
    std::optional<nlohmann::json> settings() const;
    std::optional<nlohmann::json> readJson(const std::string& name) const;

    // Both make the file's folder first, as a program writing it would.
    static void writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);
    static void writeText(const std::filesystem::path& file, const std::string& text);

private:
    void save() const;

    std::filesystem::path root_;
    nlohmann::json library_ = nlohmann::json::array();
    nlohmann::json playlists_ = nlohmann::json::array();
};

}  // namespace vorlith::integration
