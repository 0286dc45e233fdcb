#pragma once

#include "core/import/FolderInspection.h"
#include "core/import/QueuedFile.h"
#include "core/import/WEImportSummary.h"
#include "platform/runtime/LifetimeToken.h"
#include "platform/values/Uuid.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

class ImportService;

// A Wallpaper Engine workshop folder becomes one import job per project it holds, and one
// summary once the last of them has ended. Main thread only.
class WorkshopBatches {
public:
    // Called on the main thread, in a task of its own, once per workshop folder.
    std::function<void(const WEImportSummary&)> onWEImportFinished;

    // Replaces the folder's own job (`replaced`) by one job per importable project, in the
    // given order, queued ahead of everything else; refused projects are recorded as
    // skipped. A folder whose projects are all refused is reported at once.
    void startWorkshopImport(ImportService& service, const QueuedFile& replaced,
                             const FolderInspection::Workshop& workshop);
    // A job of a batch ended: without `failure` its item was added; with it, the text says
    // why not. A job ends only once; unknown batches and jobs are ignored.
    void batchJobEnded(ImportService& service, const Uuid& batchID, const Uuid& jobID,
                       const std::optional<std::string>& failure);

private:
    struct WorkshopBatch {
        std::string folderName;
        std::map<Uuid, std::string> pending;  // job id → project name
        std::int64_t importedCount = 0;
        std::vector<WEImportSummary::Skipped> skipped;
    };

    void reportFinished(ImportService& service, WEImportSummary summary);

    std::map<Uuid, WorkshopBatch> batches_;
    platform::LifetimeToken lifetime_;
};

}  // namespace vorlith
