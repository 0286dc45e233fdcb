#pragma once

#include "platform/desktop/DesktopImageBackend.h"
#include "platform/desktop/ScreenCheck.h"

#include <memory>
#include <optional>
#include <string>

typedef struct _GSettings GSettings;
typedef struct _GSettingsBackend GSettingsBackend;

namespace vorlith::platform {

// The desktops that keep one picture for all displays in GSettings: GNOME and its relatives
// (Budgie, Unity, Pantheon) in "org.gnome.desktop.background", Cinnamon in its copy of that
// schema, MATE in "org.mate.background" (a file path rather than a URI). A desktop's own
// settings without a portable form (GNOME's dark-style picture, "spanned" or tiled placement,
// the exact colour text) travel in the options under keys prefixed with the desktop's name,
// so a picture read and set again comes back exactly as it was, and one desktop's values are
// never offered to another.
class GSettingsDesktopImageBackend final : public DesktopImageBackend {
public:
    // How a desktop's picture key names the file.
    enum class PictureName { fileURI, path };
    // Where a desktop keeps its picture.
    struct Desktop {
        const char* schemaID;
        const char* pictureKey;
        PictureName pictureName;
        // Before the names of the desktop's own keys in the options.
        const char* optionPrefix;
    };
    static constexpr Desktop gnome{"org.gnome.desktop.background", "picture-uri", PictureName::fileURI, "gnome."};
    static constexpr Desktop cinnamon{"org.cinnamon.desktop.background", "picture-uri", PictureName::fileURI,
                                      "cinnamon."};
    static constexpr Desktop mate{"org.mate.background", "picture-filename", PictureName::path, "mate."};

    // GNOME's, named as the stores of earlier pictures hold them.
    static constexpr const char* schemaID = gnome.schemaID;
    static constexpr const char* pictureOptionsKey = "gnome.picture-options";
    static constexpr const char* darkPictureKey = "gnome.picture-uri-dark";
    static constexpr const char* primaryColorKey = "gnome.primary-color";

    struct Setup {
        Desktop desktop = gnome;
        // Where to look for the schema; the system's schemas when absent.
        std::optional<std::filesystem::path> schemaDirectory{};
        // The settings store; the session's (dconf) when null. Tests pass a memory store.
        GSettingsBackend* settingsBackend = nullptr;
        ScreenCheck hasScreen{};
    };

    // Null when the desktop's schema is not installed: the desktop is not available, and opening it
    // anyway would end the process inside GLib.
    static std::unique_ptr<GSettingsDesktopImageBackend> open(Setup setup);
    ~GSettingsDesktopImageBackend() override;

    std::optional<std::filesystem::path> desktopImageURL(const DesktopDisplay& display) override;
    DesktopImageOptions desktopImageOptions(const DesktopDisplay& display) override;
    void setDesktopImageURL(const std::filesystem::path& url, const DesktopDisplay& display,
                            const DesktopImageOptions& options) override;

private:
    GSettingsDesktopImageBackend(Desktop desktop, GSettings* settings, bool hasDarkPicture, ScreenCheck hasScreen);
    bool screenExists(const DesktopDisplay& display) const;
    // The options key of one of the desktop's own settings.
    std::string optionKey(const char* settingsKey) const;

    Desktop desktop_;
    GSettings* settings_;
    bool hasDarkPicture_;
    ScreenCheck hasScreen_;
};

}  // namespace vorlith::platform
