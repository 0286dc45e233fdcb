/*
 * Derives a display's frame rates and render scale from the settings and the display's reported
 * maximum rate.
 */
#include "app/model/DisplayPlayback.h"

namespace vorlith {

// framesPerSecond is declared first and so set first; the video rate copies it when the setting
// caps videos.
Performance::Performance(const AppSettings& settings, const DisplayInfo& display)
    : framesPerSecond(vorlith::framesPerSecond(settings.frameRate, display.maximumFramesPerSecond)),
      videoFramesPerSecond(capsVideos(settings.frameRate) ? std::optional<int>(framesPerSecond) : std::nullopt),
      renderScale(scale(settings.sceneQuality)) {}

}  // namespace vorlith
