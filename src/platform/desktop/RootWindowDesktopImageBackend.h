#pragma once

#include "platform/desktop/DesktopImageBackend.h"
#include "platform/windowing/ScreenSpace.h"

#include <functional>
#include <optional>

typedef struct _XDisplay Display;

namespace vorlith::platform {

// Any other X11 session: the root window's background picture, as desktop setters leave
// it: a pixmap kept after its client disconnects, named by _XROOTPMAP_ID and
// ESETROOT_PMAP_ID, which compositors and terminals read. The pixmap carries no file
// name, so the pictures set here are named per display in a property of our own beside
// it, valid only while _XROOTPMAP_ID is still that pixmap. A picture someone else set is
// copied once to a PNG file in `originalsFolder`, so that it can be given back pixel for
// pixel.
class RootWindowDesktopImageBackend final : public DesktopImageBackend {
public:
    static constexpr const char* picturesProperty = "_VORLITH_ROOT_PICTURES";

    struct Setup {
        // The X display to talk to; $DISPLAY when empty.
        std::string displayName{};
        std::filesystem::path originalsFolder{};
        // The monitor's area in root pixels, by display number; nothing when none is connected.
        std::function<std::optional<PixelRect>(std::uint32_t displayID)> monitorArea{};
    };

    // Null when the X display cannot be opened.
    static std::unique_ptr<RootWindowDesktopImageBackend> open(Setup setup);
    ~RootWindowDesktopImageBackend() override;

    std::optional<std::filesystem::path> desktopImageURL(const DesktopDisplay& display) override;
    DesktopImageOptions desktopImageOptions(const DesktopDisplay& display) override;
    void setDesktopImageURL(const std::filesystem::path& url, const DesktopDisplay& display,
                            const DesktopImageOptions& options) override;

private:
    RootWindowDesktopImageBackend(Display* display, Setup setup);
    struct Pictures;
    Pictures readPictures();
    std::optional<std::filesystem::path> savedOriginal(unsigned long pixmap, const PixelRect& area,
                                                       std::uint32_t displayID);

    Display* display_;
    Setup setup_;
};

}  // namespace vorlith::platform
