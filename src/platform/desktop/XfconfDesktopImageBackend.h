#pragma once

#include "platform/desktop/DesktopImageBackend.h"
#include "platform/desktop/ScreenCheck.h"

#include <functional>
#include <memory>
#include <optional>

typedef struct _GDBusConnection GDBusConnection;

namespace vorlith::platform {

// Xfce: xfdesktop's settings in the "xfce4-desktop" channel of the xfconf daemon, on the
// session bus. Each monitor (by connector name) and each workspace has its own picture,
// like the Spaces of other systems: the picture of the current workspace is read and set.
// Layouts without a portable form (tiled, spanning, none) travel as "xfce.image-style".
class XfconfDesktopImageBackend final : public DesktopImageBackend {
public:
    static constexpr const char* imageStyleKey = "xfce.image-style";

    struct Setup {
        // The session bus when absent; a private bus in tests.
        std::optional<std::string> busAddress{};
        ScreenCheck hasScreen{};
        // The current workspace's number (0 when unknown).
        std::function<int()> currentWorkspace{};
    };

    // Null when the bus cannot be reached.
    static std::unique_ptr<XfconfDesktopImageBackend> open(Setup setup);
    ~XfconfDesktopImageBackend() override;

    std::optional<std::filesystem::path> desktopImageURL(const DesktopDisplay& display) override;
    DesktopImageOptions desktopImageOptions(const DesktopDisplay& display) override;
    void setDesktopImageURL(const std::filesystem::path& url, const DesktopDisplay& display,
                            const DesktopImageOptions& options) override;

private:
    XfconfDesktopImageBackend(GDBusConnection* connection, Setup setup);
    std::string propertyBase(const DesktopDisplay& display) const;
    bool screenExists(const DesktopDisplay& display) const;

    GDBusConnection* connection_;
    Setup setup_;
};

}  // namespace vorlith::platform
