#pragma once

#include "app/desktop/WallpaperRenderer.h"
#include "app/model/LiveScene.h"
#include "core/models/DisplayInfo.h"
#include "core/models/LibraryStore.h"
#include "core/models/WallpaperItem.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace vorlith {

// Makes the renderer a display gets for an item: a live scene, the item's live still, or
// the renderer of the item's kind. The newly made renderer is not shown yet.
class RendererFactory {
public:
    virtual ~RendererFactory() = default;

    virtual std::shared_ptr<WallpaperRenderer> makeRenderer(const WallpaperItem& item,
                                                            const LibraryStore::EntryURL& entryURL,
                                                            const DisplayInfo& display,
                                                            const std::optional<LiveScene>& liveScene,
                                                            const std::optional<std::filesystem::path>& liveStill) = 0;
};

}  // namespace vorlith
