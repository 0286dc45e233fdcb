#pragma once

#include <memory>

namespace vorlith {

namespace platform {
class RgbaImage;
}

// One captured frame of a display's wallpaper, as the system wallpaper sync and the lock
// screen get it.
struct DisplayFrame {
    std::shared_ptr<const platform::RgbaImage> image;
    // The frame shows a scene's substitute still rather than the scene itself.
    bool standIn = false;
};

}  // namespace vorlith
