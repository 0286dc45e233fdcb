#pragma once

#include <memory>

namespace vorlith {

// The now-playing record handed to scenes. The model never looks inside it: it passes the
// now-playing monitor's record on to the wallpaper manager, which compares and hands it out.
struct WESceneMedia;
using SceneMedia = std::shared_ptr<const WESceneMedia>;

}  // namespace vorlith
