#pragma once

#include "app/desktop/WallpaperRenderer.h"
#include "app/model/DisplayPlayback.h"

#include <memory>

namespace vorlith {

// Makes the renderer a display gets for its playback: a live scene, the item's live still,
// or the renderer of the item's kind. The playback has an item and an entry; the newly
// made renderer is not shown yet. None when nothing can show the item.
class RendererFactory {
public:
    virtual ~RendererFactory() = default;

    virtual std::shared_ptr<WallpaperRenderer> makeRenderer(const DisplayPlayback& playback) = 0;
};

}  // namespace vorlith
