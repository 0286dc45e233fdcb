#pragma once

#include "scene/media/WESceneMedia.h"

#include <functional>
#include <optional>

namespace vorlith {

// A renderer that shows now-playing media (the scene renderer).
class MediaReceiver {
public:
    virtual ~MediaReceiver() = default;

    virtual bool wantsMedia() const = 0;
    // It has passed a now-playing state to its scene since it was made.
    virtual bool heardMedia() const = 0;
    virtual void receiveMedia(const std::optional<WESceneMedia>& media) = 0;
    virtual void setOnWantsMediaChange(std::function<void()> callback) = 0;
};

}  // namespace vorlith
