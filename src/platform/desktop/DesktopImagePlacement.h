#pragma once

#include "platform/desktop/DesktopImageBackend.h"

#include <optional>
#include <string>

namespace vorlith::platform {

// How a desktop lays a picture out, in the terms Linux desktops share.
enum class DesktopImagePlacement {
    zoom,       // cover the screen, cutting what overflows
    scaled,     // fit inside the screen, fill colour around
    stretched,  // fill the screen, aspect ratio not kept
    centered,   // natural size in the middle
};

// The portable options' layout: scaling 1 stretches, 2 centres, 0 and 3 fit, and 3 with
// clipping allowed covers; no scaling at all covers, as desktops do by default.
DesktopImagePlacement placement(const DesktopImageOptions& options);
// The portable options that `placement` maps back to the same layout.
DesktopImageOptions options(DesktopImagePlacement placement);

// Typed readers of one option; nothing when the key is missing or of another kind. A
// scaling given as a whole non-negative real counts as the number.
std::optional<std::uint64_t> scalingOption(const DesktopImageOptions& options);
std::optional<bool> clippingOption(const DesktopImageOptions& options);
std::optional<DesktopColor> fillColorOption(const DesktopImageOptions& options);
std::optional<std::string> textOption(const DesktopImageOptions& options, const std::string& key);

// "#rrggbb" of a colour, and back (also "#rgb"); nothing for other text.
std::string colorText(const DesktopColor& color);
std::optional<DesktopColor> colorFromText(std::string_view text);

}  // namespace vorlith::platform
