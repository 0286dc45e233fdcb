#pragma once

#include "app/desktop/RendererMakers.h"
#include "app/desktop/WallpaperRenderer.h"
#include "core/import/ThumbnailGenerator.h"
#include "platform/runtime/Scheduler.h"

#include <functional>
#include <memory>

namespace vorlith {

// Makes the web renderers of the application's displays. Their pages share one web engine,
// made with the first of them and kept while a renderer or this function lives; pages keep
// what they store in the data folder's "WebKit" folder. GTK must be running.
std::function<std::shared_ptr<WallpaperRenderer>(const WebRendererRequest&)> makeWebRenderers(
    platform::Scheduler& scheduler);

// Takes the thumbnail pictures of imported web items, each page in an off-screen view of an
// engine of their own that keeps nothing on disk, made with the first snapshot. Without a
// display server every snapshot ends without a picture.
ThumbnailGenerator::WebSnapshotSource makeWebSnapshots(platform::Scheduler& scheduler);

}  // namespace vorlith
