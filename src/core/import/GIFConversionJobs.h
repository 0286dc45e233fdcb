#pragma once

#include "core/import/FileImporter.h"
#include "core/import/ImportTask.h"
#include "core/import/QueuedFile.h"
#include "core/models/WallpaperItem.h"

#include <functional>
#include <memory>

namespace vorlith {

class ImportService;

// The conversion of animated-image items of the library into videos, as import jobs: the
// request, the question whether an item is being converted, and the job's work. Main
// thread; the blocking steps leave it through the service's `background`.
class GIFConversionJobs {
public:
    // Whether a job that converts the item is queued or running (failed and finished
    // ones do not count).
    static bool isConverting(const ImportService& service, const Uuid& itemID);
    // Queues a conversion of the stored item with the same id; silently nothing for an
    // item that is not (or no longer) an animated image, has no entry file, or is being
    // converted already.
    static void convertToVideo(ImportService& service, const WallpaperItem& item);
    // The work of a queue entry that carries `convertedItem`. Reports through the job,
    // the library and the service's callbacks; calls `done` once at the end.
    static void run(ImportService& service, const FileImporter::Converters& converters,
                    const FileImporter::PlayableCheck& isPlayableVideo, const QueuedFile& entry,
                    std::shared_ptr<ImportTask> task, std::function<void()> done);
};

}  // namespace vorlith
