#pragma once

#include "app/lockers/LockerPicture.h"

#include <filesystem>
#include <memory>
#include <optional>

typedef struct _GSettings GSettings;
typedef struct _GSettingsBackend GSettingsBackend;

namespace vorlith {

// GNOME's lock-screen picture: "picture-uri" of the settings schema
// "org.gnome.desktop.screensaver", in the session's settings store (dconf).
class GnomeLockPicture final : public LockerPicture {
public:
    static constexpr const char* schemaID = "org.gnome.desktop.screensaver";

    struct Setup {
        // Where to look for the schema; the system's schemas when absent.
        std::optional<std::filesystem::path> schemaDirectory{};
        // The settings store; the session's when null. Tests pass a memory store.
        GSettingsBackend* settingsBackend = nullptr;
    };

    // Null when the schema is not installed: opening it anyway would end the process inside GLib.
    static std::unique_ptr<GnomeLockPicture> open(Setup setup);
    ~GnomeLockPicture() override;
    GnomeLockPicture(const GnomeLockPicture&) = delete;
    GnomeLockPicture& operator=(const GnomeLockPicture&) = delete;

    std::optional<std::string> read() override;
    void write(const std::optional<std::string>& uri) override;
    void watch(std::function<void()> changed) override;

private:
    explicit GnomeLockPicture(GSettings* settings) : settings_(settings) {}

    GSettings* settings_;
    std::function<void()> changed_;
};

}  // namespace vorlith
