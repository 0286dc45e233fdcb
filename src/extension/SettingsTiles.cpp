/*
 * Builds the extension's tile for the wallpaper settings. viewModels has thumbnail make or find
 * the picture file, turns its path into a URL and wraps the resulting tiles for the agent. The
 * static helpers work out the folder and the languages from the environment, and the caller hands
 * them in through Setup.
 */
#include "extension/SettingsTiles.h"

#include "extension/Agent.h"
#include "extension/SettingsArchive.h"
#include "extension/Stills.h"
#include "extension/WallpaperSettingsViewModels.h"
#include "platform/files/HomeFolder.h"

#include <glib.h>

#include <cstdlib>
#include <system_error>

namespace vorlith {

std::filesystem::path SettingsTiles::documentsFolder(const std::string& provider) {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored like an unset one, as the XDG base directory rules ask.
    std::filesystem::path base = dataHome && std::filesystem::path(dataHome).is_absolute()
                                     ? std::filesystem::path(dataHome)
                                     : platform::homeFolder() / ".local" / "share";
    return base / provider / "Documents";
}

std::vector<std::string> SettingsTiles::preferredLanguages() {
    std::vector<std::string> languages;
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string text(list);
        // Empty parts are skipped: "de::fr" gives "de" from 0 to 2, nothing at 3, then "fr" from 4
        // to 6, and start becomes 7, past the size of 6.
        for (std::size_t start = 0; start <= text.size();) {
            auto end = text.find(':', start);
            if (end == std::string::npos) end = text.size();
            if (end > start) languages.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    }
    // The first of these that is set and not empty is added after the LANGUAGE entries, and the
    // rest are not read.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(name); value && *value) {
            languages.emplace_back(value);
            break;
        }
    return languages;
}

std::filesystem::path SettingsTiles::thumbnail(const std::optional<std::string>& still) {
    const auto& folder = setup_.folder;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // A still "/a/display-1-aa.jpg" gives "thumbnail-display-1-aa.jpg". An existing file is
    // accepted by name alone, so a new picture needs a new file name to be noticed.
    auto candidate =
        folder / (still ? "thumbnail-" + std::filesystem::path(*still).filename().string() : "thumbnail.jpg");
    // Written to a temporary file and renamed, so a file that exists is always whole.
    if (!std::filesystem::exists(candidate, ignored) && !Stills::writeThumbnail(still, candidate)) {
        Agent::log().error("Can't write the tile's thumbnail of {}", still.value_or("nothing"));
        candidate = folder / "thumbnail.jpg";
        if (!std::filesystem::exists(candidate, ignored)) Stills::writeThumbnail(std::nullopt, candidate);
    }
    const auto keep = candidate.filename().string();
    // Runs after the new file is settled and spares it; files without the prefix are left alone.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with("thumbnail") && name != keep) std::filesystem::remove(entry.path(), ignored);
    }
    return candidate;
}

std::optional<platform::XpcValue> SettingsTiles::viewModels(const std::optional<std::string>& still) {
    std::string url;
    // GLib returns null when it cannot convert the path, and then the URL stays empty. The string
    // it returns is ours to free.
    if (gchar* uri = g_filename_to_uri(thumbnail(still).c_str(), nullptr, nullptr)) {
        url = uri;
        g_free(uri);
    }
    auto models = WallpaperSettingsViewModels::vorlith(setup_.provider, url,
                                                       WallpaperSettingsViewModels::tileDescription(setup_.languages));
    return SettingsArchive::xpcObject(models, setup_.known);
}

}  // namespace vorlith
