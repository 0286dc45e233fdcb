/*
 * Wires the parts of an import together: the queue service, the per-file importer, the thumbnail
 * maker and the restorer. Files enter through the service, which hands each to the importer;
 * changes of the library and finished workshop batches come back through callbacks and are passed
 * on to the owner's handlers.
 */
#include "app/shell/ApplicationImportService.h"

#include "core/import/FFmpegLocator.h"
#include "core/import/GIFConversionJobs.h"
#include "core/import/GIFVideoConverter.h"
#include "platform/base/BuildInfo.h"
#include "platform/media/MediaInspector.h"
#include "platform/media/VideoFrameGrab.h"

namespace vorlith {

ApplicationImportService::ApplicationImportService(LibraryStore& library, const AppPaths& paths,
                                                   platform::Scheduler& scheduler, platform::Workers& workers,
                                                   ThumbnailGenerator::WebSnapshotSource webSnapshot)
    : processes_(scheduler),
      thumbnails_(scheduler, workers, platform::grabVideoFrame, std::move(webSnapshot)),
      restorer_(library, paths, thumbnails_),
      importer_(thumbnails_,
                [](const std::filesystem::path& file) { return platform::GstMediaInspector().isPlayableVideo(file); }),
      service_(library, paths, scheduler, workers, importer_),
      log_(buildinfo::bundleIdentifier, "Import") {
    // The handler is looked up at each call, so the owner may set it after construction or leave
    // it empty. The restorer reports through the same handler.
    service_.onLibraryChanged = [this] {
        if (onLibraryChanged) onLibraryChanged();
    };
    restorer_.onLibraryChanged = [this] {
        if (onLibraryChanged) onLibraryChanged();
    };
    FileImporter::Converters converters;
    // ffmpeg is located and AV1 decoding is checked when the step asks, not while this object is
    // being made.
    converters.transcode.emplace(
        TranscodeStep::Environment{&scheduler, &processes_, [] { return FFmpegLocator::fromEnvironment().locate(); },
                                   [] { return platform::GstMediaInspector::canDecodeVideo("video/x-av1"); }});
    converters.shouldConvertGIF = [](const std::filesystem::path& file) {
        return GIFVideoConverter::shouldConvert(file);
    };
    converters.convertGIFToVideo = &GIFVideoConverter::convert;
    importer_.setConverters(std::move(converters));
    // An entry cancelled in the queue is reported to its batch as ended, with the reason, so that
    // the batch can account for it.
    service_.onBatchEntryCancelled = [this](const Uuid& batchID, const Uuid& jobID, const std::string& reason) {
        importer_.batches().batchJobEnded(service_, batchID, jobID, reason);
    };
    importer_.batches().onWEImportFinished = [this](const WEImportSummary& summary) {
        if (onWEImportFinished) onWEImportFinished(summary);
    };
}

bool ApplicationImportService::isConverting(const Uuid& itemID) const {
    return GIFConversionJobs::isConverting(service_, itemID);
}

ApplicationImportService::~ApplicationImportService() = default;

// The conversion joins the same queue as imports, which is where isConverting() looks for it.
void ApplicationImportService::convertToVideo(const WallpaperItem& item) {
    GIFConversionJobs::convertToVideo(service_, item);
}

}  // namespace vorlith
