/*
 * Turns one queued workshop folder into a batch of import jobs and gathers their outcomes into one
 * summary. Starting a batch gives each supported project a fresh job id, which goes into the job
 * list, the queue entry and the batch's pending map alike. Each ended job is looked up by batch id
 * and job id and leaves the pending map; the one that empties it closes the batch. A folder with
 * nothing to import takes the same reporting path without ever being stored.
 */
#include "core/import/WorkshopBatches.h"

#include "core/import/ImportService.h"

namespace vorlith {

void WorkshopBatches::startWorkshopImport(ImportService& service, const QueuedFile& replaced,
                                          const FolderInspection::Workshop& workshop) {
    const auto batchID = Uuid::random();
    WorkshopBatch batch;
    batch.folderName = FileClassifier::lastComponent(replaced.original);
    // What is no project is said first: it is known before any project's job runs.
    batch.skipped = workshop.leftOut;
    std::vector<ImportJob> jobs;
    std::vector<QueuedFile> entries;
    for (const auto& project : workshop.projects) {
        const auto name = FolderInspection::projectName(project.project, project.original);
        // A refused project gets no job id, so nothing waits for it; its reason goes straight into
        // the summary.
        if (auto reason = ImportService::unsupportedReason(project.project)) {
            batch.skipped.push_back({name, *reason});
            continue;
        }
        const auto jobID = Uuid::random();
        batch.pending.emplace(jobID, name);
        jobs.push_back(ImportJob{jobID, name, ImportJobState::queued(), std::nullopt});
        entries.push_back(QueuedFile{jobID, project.original, project.source, ImportKind::webFolder, project.project,
                                     batchID, std::nullopt});
    }
    service.replaceJob(replaced.id, std::move(jobs));
    service.queueFirst(std::move(entries));
    // Such a batch must not be stored: it has no job whose end could remove it again.
    if (batch.pending.empty()) {
        reportFinished(service, WEImportSummary{batch.folderName, 0, std::move(batch.skipped)});
        return;
    }
    batches_.emplace(batchID, std::move(batch));
}

void WorkshopBatches::batchJobEnded(ImportService& service, const Uuid& batchID, const Uuid& jobID,
                                    const std::optional<std::string>& failure) {
    auto found = batches_.find(batchID);
    if (found == batches_.end()) return;
    auto& batch = found->second;
    auto job = batch.pending.find(jobID);
    if (job == batch.pending.end()) return;
    // Copied, because erasing the entry destroys the string that `job` points to.
    const auto name = job->second;
    batch.pending.erase(job);
    if (failure) {
        batch.skipped.push_back({name, *failure});
    } else {
        ++batch.importedCount;
    }
    if (!batch.pending.empty()) return;
    // Taken out before the erase, which destroys `batch`. With three projects, one refused at the
    // start and one failed, this gives an imported count of 1 and two skipped entries, plus
    // whatever the folder inspection left out.
    auto summary = WEImportSummary{batch.folderName, batch.importedCount, std::move(batch.skipped)};
    batches_.erase(found);
    reportFinished(service, std::move(summary));
}

void WorkshopBatches::reportFinished(ImportService& service, WEImportSummary summary) {
    // The callback is looked at when the task runs, not when it is posted. The task uses `this`,
    // hence the wrapping in `lifetime_`.
    service.scheduler().post(lifetime_.wrap([this, summary = std::move(summary)] {
        if (onWEImportFinished) onWEImportFinished(summary);
    }));
}

}  // namespace vorlith
