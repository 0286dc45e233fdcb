/*
 * Checks how a session's desktop list and X11 display are mapped to a picture service, without
 * opening a backend.
 */
#include "app/systemwallpaper/SessionDesktopImageBackend.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

TEST(SessionDesktopImageBackendTest, ChoosesTheSessionsDesktopPictureService) {
    struct Case {
        const char* currentDesktop;
        bool hasX11Display;
        DesktopPictureService expected;
    };
    // The first row shows that a known desktop needs no X11 display. "ubuntu:GNOME" needs the
    // second name of its list, while "GNOMEISH" shows that a shared beginning is no match. The
    // unknown and empty names come with and without a display, since only there does the display
    // decide.
    const Case cases[] = {
        {"GNOME", false, DesktopPictureService::gnomeSettings},
        {"ubuntu:GNOME", true, DesktopPictureService::gnomeSettings},
        {"Budgie:GNOME", true, DesktopPictureService::gnomeSettings},
        {"Unity", true, DesktopPictureService::gnomeSettings},
        {"X-Cinnamon", true, DesktopPictureService::cinnamonSettings},
        {"Cinnamon", true, DesktopPictureService::cinnamonSettings},
        {"MATE", true, DesktopPictureService::mateSettings},
        {"XFCE", true, DesktopPictureService::xfconf},
        {"i3", true, DesktopPictureService::rootWindow},
        {"", true, DesktopPictureService::rootWindow},
        {"GNOMEISH", true, DesktopPictureService::rootWindow},
        {"sway", false, DesktopPictureService::none},
        {"", false, DesktopPictureService::none},
    };
    for (const auto& item : cases)
        EXPECT_EQ(desktopPictureService(item.currentDesktop, item.hasX11Display), item.expected)
            << item.currentDesktop << " " << item.hasX11Display;
}

}  // namespace
}  // namespace vorlith
