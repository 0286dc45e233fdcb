#pragma once

#include "platform/base/Error.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace vorlith::platform {

// The display a desktop picture belongs to: its key, the window system's number of its
// monitor, and the monitor's connector name (which per-monitor desktop settings use).
struct DesktopDisplay {
    std::string id;
    std::uint32_t displayID = 0;
    std::string connector;
    friend bool operator==(const DesktopDisplay&, const DesktopDisplay&) = default;
};

// A fill colour in sRGB, each component 0…1.
struct DesktopColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    friend bool operator==(const DesktopColor&, const DesktopColor&) = default;
};

// One value of the desktop-picture options. Unsigned numbers, truth values and colours are
// the portable options; text carries a desktop's own setting that has no portable form
// (GNOME's "spanned", a separate dark-style picture), so that it comes back unchanged.
using DesktopImageOption = std::variant<std::uint64_t, double, bool, DesktopColor, std::string>;
using DesktopImageOptions = std::map<std::string, DesktopImageOption>;

// The portable option keys, named as the platform's workspace names them.
inline constexpr const char* desktopImageScalingKey = "NSWorkspaceDesktopImageScalingKey";
inline constexpr const char* desktopImageAllowClippingKey = "NSWorkspaceDesktopImageAllowClippingKey";
inline constexpr const char* desktopImageFillColorKey = "NSWorkspaceDesktopImageFillColorKey";

// Image scaling values: 0 proportionally down, 1 axes independently, 2 none, 3 up or down.
enum class DesktopImageScaling : std::uint64_t {
    proportionallyDown = 0,
    axesIndependently = 1,
    none = 2,
    upOrDown = 3
};

// No screen belongs to the display.
class DisplayNotFound : public Error {
public:
    DisplayNotFound() : Error("no screen belongs to the display") {}
};

// The desktop refused the picture or could not be reached.
class DesktopImageError : public Error {
public:
    using Error::Error;
};

// Reads and sets the desktop picture of a display. Implementations keep no state between
// calls that the desktop does not keep itself; all calls come from the main thread.
class DesktopImageBackend {
public:
    virtual ~DesktopImageBackend() = default;
    // The picture file the display shows now, or nothing when there is no screen for it or
    // the desktop reports no picture file.
    virtual std::optional<std::filesystem::path> desktopImageURL(const DesktopDisplay& display) = 0;
    // The options the current picture is shown with; empty when unknown.
    virtual DesktopImageOptions desktopImageOptions(const DesktopDisplay& display) = 0;
    // Throws `DisplayNotFound` before changing anything when no screen belongs to the
    // display, and `DesktopImageError` when the desktop refuses the picture.
    virtual void setDesktopImageURL(const std::filesystem::path& url, const DesktopDisplay& display,
                                    const DesktopImageOptions& options) = 0;
};

}  // namespace vorlith::platform
