#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vorlith {

// The one wallpaper choice the extension offers: its wallpaper follows what the
// application shows. The application stores `configuration` when it makes the extension
// the system wallpaper; the extension's settings tile offers a choice of `identifier`.
namespace WallpaperExtensionChoice {

inline constexpr std::string_view identifier = "vorlith.follow";

// The UTF-8 bytes of `identifier`, as opaque data.
inline std::vector<std::uint8_t> configuration() { return {identifier.begin(), identifier.end()}; }

}  // namespace WallpaperExtensionChoice

}  // namespace vorlith
