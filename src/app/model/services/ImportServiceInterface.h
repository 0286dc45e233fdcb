#pragma once

#include "core/models/WallpaperItem.h"
#include "platform/values/Uuid.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

// One import or conversion as the model and the views see it.
struct ImportJob {
    enum class State { queued, copying, extracting, transcoding, generatingThumbnail, finished, failed };

    Uuid id;
    std::string displayName;
    State state = State::queued;
    // Of `transcoding`, when known (0…1).
    std::optional<double> progress;
    // Of `failed`.
    std::string message;
    // The library item a conversion into video works on; none for an import.
    std::optional<Uuid> convertedItemID;

    bool isRunning() const { return state != State::finished && state != State::failed; }

    friend bool operator==(const ImportJob&, const ImportJob&) = default;
};

// What one batch of Wallpaper Engine workshop items came to.
struct WEImportSummary {
    struct Skipped {
        std::string name;
        std::string reason;
        friend bool operator==(const Skipped&, const Skipped&) = default;
    };
    std::string folderName;
    std::int64_t importedCount = 0;
    std::vector<Skipped> skipped;

    friend bool operator==(const WEImportSummary&, const WEImportSummary&) = default;
};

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

    std::function<void()> onLibraryChanged;
    std::function<void(const WEImportSummary& summary)> onWEImportFinished;
};

}  // namespace vorlith
