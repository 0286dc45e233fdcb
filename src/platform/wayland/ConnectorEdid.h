#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vorlith::platform {

// The EDID of the monitor on a DRM connector, read from the kernel's display folders
// (`drmRoot`, normally /sys/class/drm, entries "card<N>-<connector>"): the very bytes an X
// server reports for the same monitor, so that a display keeps one id on X11 and Wayland.
// Wayland compositors name an output after its connector ("DP-1", "HDMI-A-1"). Where several
// cards have a connector of that name, the one whose EDID names the monitor `model` (its
// monitor-name descriptor) is taken; none when that does not settle it, when no connector of
// the name exists, or when its EDID is missing or malformed.
std::optional<std::vector<std::uint8_t>> connectorEdid(const std::filesystem::path& drmRoot, std::string_view connector,
                                                       std::string_view model);

// The monitor-name descriptor of an EDID's base block ("DELL U2720Q"), empty when it has none.
std::string edidMonitorName(const std::vector<std::uint8_t>& edid);

}  // namespace vorlith::platform
