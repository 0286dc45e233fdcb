#pragma once

#include "platform/desktop/DesktopImageBackend.h"
#include "platform/desktop/ScreenCheck.h"

#include <memory>
#include <optional>

typedef struct _GSettings GSettings;
typedef struct _GSettingsBackend GSettingsBackend;

namespace vorlith::platform {

// GNOME and its relatives (Budgie, Cinnamon's GNOME mode, Unity): one picture for all
// displays in the settings schema "org.gnome.desktop.background". Its own settings without
// a portable form (the dark-style picture, "spanned" or tiled placement, the exact colour
// text) travel in the options under `gnome…` keys, so a picture read and set again comes
// back exactly as it was.
class GSettingsDesktopImageBackend final : public DesktopImageBackend {
public:
    static constexpr const char* schemaID = "org.gnome.desktop.background";
    static constexpr const char* pictureOptionsKey = "gnome.picture-options";
    static constexpr const char* darkPictureKey = "gnome.picture-uri-dark";
    static constexpr const char* primaryColorKey = "gnome.primary-color";

    struct Setup {
        // Where to look for the schema; the system's schemas when absent.
        std::optional<std::filesystem::path> schemaDirectory{};
        // The settings store; the session's (dconf) when null. Tests pass a memory store.
        GSettingsBackend* settingsBackend = nullptr;
        ScreenCheck hasScreen{};
    };

    // Null when the schema is not installed: the desktop is not available, and opening it
    // anyway would end the process inside GLib.
    static std::unique_ptr<GSettingsDesktopImageBackend> open(Setup setup);
    ~GSettingsDesktopImageBackend() override;

    std::optional<std::filesystem::path> desktopImageURL(const DesktopDisplay& display) override;
    DesktopImageOptions desktopImageOptions(const DesktopDisplay& display) override;
    void setDesktopImageURL(const std::filesystem::path& url, const DesktopDisplay& display,
                            const DesktopImageOptions& options) override;

private:
    GSettingsDesktopImageBackend(GSettings* settings, bool hasDarkPicture, ScreenCheck hasScreen);
    bool screenExists(const DesktopDisplay& display) const;

    GSettings* settings_;
    bool hasDarkPicture_;
    ScreenCheck hasScreen_;
};

}  // namespace vorlith::platform
