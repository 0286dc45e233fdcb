#pragma once

#include "core/import/ImportTask.h"
#include "core/import/QueuedFile.h"

#include <functional>
#include <memory>

namespace vorlith {

class ImportService;

// The work of one queue entry: the import of a file, or the conversion of a library item
// when the entry carries `convertedItem`. It reports only through the service (job states,
// `finish`, removing a cancelled job, the library and its callbacks) and never throws to
// the worker. `done` must be called exactly once, on the main thread, when the work has
// ended whatever its outcome; the worker then takes the next entry.
class ImportEntryRunner {
public:
    virtual ~ImportEntryRunner() = default;
    virtual void run(ImportService& service, const QueuedFile& entry, std::shared_ptr<ImportTask> task,
                     std::function<void()> done) = 0;
};

}  // namespace vorlith
