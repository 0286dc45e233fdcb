#pragma once

#include "extension/PrivateTypes.h"
#include "platform/xpc/XpcValue.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

// The extension's tile in the system's wallpaper settings: its thumbnail file, kept in the
// extension's own Documents folder and named after the still it shows, and the tiles object
// sent to the agent.
class SettingsTiles {
public:
    struct Setup {
        std::filesystem::path folder;
        std::string provider;
        // Most preferred first.
        std::vector<std::string> languages;
        PrivateTypes::ClassLookup known = PrivateTypes::linkKnows;
    };

    explicit SettingsTiles(Setup setup) : setup_(std::move(setup)) {}

    // "$XDG_DATA_HOME/<provider>/Documents".
    static std::filesystem::path documentsFolder(const std::string& provider);
    // The user's languages from LANGUAGE, then LC_ALL, LC_MESSAGES and LANG.
    static std::vector<std::string> preferredLanguages();

    // The thumbnail of the primary display's still (`still`), written when missing; the
    // placeholder "thumbnail.jpg" without a still or when it cannot be written. Other
    // thumbnails in the folder are removed.
    std::filesystem::path thumbnail(const std::optional<std::string>& still);
    // The tiles object; nothing when the agent's side cannot take it.
    std::optional<platform::XpcValue> viewModels(const std::optional<std::string>& still);

private:
    Setup setup_;
};

}  // namespace vorlith
