#pragma once

#include "core/import/ImportJob.h"
#include "core/import/WEImportSummary.h"
#include "core/models/WallpaperItem.h"
#include "platform/base/Observed.h"
#include "platform/values/Uuid.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

// The import queue on the library store. Main thread only; callbacks on the main thread.
class ImportServiceInterface {
public:
    virtual ~ImportServiceInterface() = default;

    virtual const std::vector<ImportJob>& jobs() const = 0;
    // Rises by one each time the worker starts working through its queue.
    virtual std::int64_t runs() const = 0;
    virtual void cancel(const Uuid& jobID) = 0;
    // Ignored while the item is already being converted.
    virtual void convertToVideo(const WallpaperItem& item) = 0;
    virtual bool isConverting(const Uuid& itemID) const = 0;
    // Queues dropped or chosen files, each as a job.
    virtual void importFiles(const std::vector<std::filesystem::path>& /*urls*/) {}
    // Adds a web address at once: nothing, or the text to show the user.
    virtual std::optional<std::string> importWebURL(const std::string& /*text*/) { return std::nullopt; }
    // Makes again, in the background, the thumbnails that the given items lack (an import
    // ended by a crash before it made one); the library changes as each is made.
    virtual void restoreThumbnails(const std::vector<WallpaperItem>& items) = 0;
    // Removes a finished or failed job from the list.
    virtual void dismiss(const Uuid& /*jobID*/) {}
    // At the application's termination: empties the queue and asks running work to stop, so
    // that a quit does not wait for a copy, an extraction or a conversion to end.
    virtual void cancelAll() {}
    // Calls `changed` whenever `jobs()` changes; a service whose list never changes tells
    // nobody.
    [[nodiscard]] virtual ObservationToken observeJobs(std::function<void()> /*changed*/) { return {}; }

    std::function<void()> onLibraryChanged;
    std::function<void(const WEImportSummary& summary)> onWEImportFinished;
};

}  // namespace vorlith
