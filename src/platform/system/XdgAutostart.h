#pragma once

#include "platform/system/LaunchAtLogin.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith::platform {

// The login item as the desktops read it: `<folder>/<identifier>.desktop`, a desktop entry
// that starts the executable. Present and not hidden means enabled; removing it disables.
class XdgAutostart final : public LaunchAtLogin {
public:
    XdgAutostart(std::filesystem::path folder, std::string identifier, std::filesystem::path executable,
                 std::string name);

    // `$XDG_CONFIG_HOME/autostart`, else `$HOME/.config/autostart`.
    static std::filesystem::path defaultFolder();

    std::filesystem::path file() const { return folder_ / (identifier_ + ".desktop"); }

    bool isEnabled() const override;
    void setEnabled(bool enabled) override;

    // The Exec value that runs `arguments` as given: each argument quoted where the desktop
    // entry rules ask for it, then escaped as a string value.
    static std::string execLine(const std::vector<std::string>& arguments);
    // The whole file.
    static std::string entryText(std::string_view name, const std::filesystem::path& executable);

    // Entries larger than this are not login items of ours; nothing reads further.
    static constexpr std::uintmax_t kMaxEntryBytes = 64 * 1024;

private:
    std::filesystem::path folder_;
    std::string identifier_;
    std::filesystem::path executable_;
    std::string name_;
};

}  // namespace vorlith::platform
