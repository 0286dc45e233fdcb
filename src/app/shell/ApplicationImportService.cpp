#include "app/shell/ApplicationImportService.h"

#include "platform/base/BuildInfo.h"
#include "platform/media/MediaInspector.h"
#include "platform/media/VideoFrameGrab.h"

namespace vorlith {

ApplicationImportService::ApplicationImportService(LibraryStore& library, const AppPaths& paths,
                                                   platform::Scheduler& scheduler, platform::Workers& workers,
                                                   ThumbnailGenerator::WebSnapshotSource webSnapshot)
    : thumbnails_(scheduler, workers, platform::grabVideoFrame, std::move(webSnapshot)),
      importer_(thumbnails_,
                [](const std::filesystem::path& file) { return platform::GstMediaInspector().isPlayableVideo(file); }),
      service_(library, paths, scheduler, workers, importer_),
      log_(buildinfo::bundleIdentifier, "Import") {
    service_.onLibraryChanged = [this] {
        if (onLibraryChanged) onLibraryChanged();
    };
}

ApplicationImportService::~ApplicationImportService() = default;

void ApplicationImportService::convertToVideo(const WallpaperItem& item) {
    log_.notice("Not converting {} into a video: conversions are not available in this build", item.name);
}

}  // namespace vorlith
