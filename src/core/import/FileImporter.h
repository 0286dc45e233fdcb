#pragma once

#include "core/import/GIFVideoConverter.h"
#include "core/import/ImportEntryRunner.h"
#include "core/import/ImportJob.h"
#include "core/import/StepCancellation.h"
#include "core/import/TranscodeStep.h"
#include "core/import/WorkshopBatches.h"
#include "core/models/WallpaperItem.h"
#include "platform/archive/ZipExtractor.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vorlith {

class ThumbnailMaker;

// The body of one import: folder inspection, project resolution, preparation of the item
// in its own folder under Staging, the one move into Wallpapers, the library entry and the
// thumbnail; and the direct import of web addresses. Main thread, except the blocking
// steps, which run through the service's `background`.
class FileImporter final : public ImportEntryRunner {
public:
    // Blocking: whether the platform plays the video as it is.
    using PlayableCheck = std::function<bool(const std::filesystem::path&)>;

    // What preparing a source left in the staging folder.
    struct Prepared {
        WallpaperKind kind = WallpaperKind::image;
        std::string entryPath;  // relative to the item folder, "/"-separated
        std::optional<WebSource> webSource;
        friend bool operator==(const Prepared&, const Prepared&) = default;
    };

    // What turns media into playable videos during an import. Without a transcode step,
    // videos that need one are refused; without a GIF converter, animations are copied.
    struct Converters {
        std::optional<TranscodeStep::Environment> transcode;
        // Blocking: whether an animation is large enough to become a video.
        std::function<bool(const std::filesystem::path&)> shouldConvertGIF;
        // Blocking: see `GIFVideoConverter::convert`.
        std::function<void(const std::filesystem::path& source, const std::filesystem::path& output,
                           const GIFVideoConverter::Progress& progress, const std::atomic<bool>* cancelled)>
            convertGIFToVideo;
    };

    // The conversions available to one entry's preparation.
    struct EntryConversion {
        const Converters* converters = nullptr;
        std::shared_ptr<StepCancellation> cancellation;
        TranscodeStep::Reports reports;
    };

    struct PrepareRequest {
        std::filesystem::path source;
        ImportKind kind = ImportKind::unsupported;
        std::filesystem::path staging;
        const EntryConversion* conversion = nullptr;
        // The Wallpaper Engine project a scene comes from; none for a dropped package.
        const WEProject* project = nullptr;
    };

    // `thumbnails` must outlive the importer.
    FileImporter(ThumbnailMaker& thumbnails, PlayableCheck isPlayableVideo,
                 platform::ZipExtractor::Limits archiveLimits = {});

    void setConverters(Converters converters) { converters_ = std::move(converters); }
    WorkshopBatches& batches() { return batches_; }
    const Converters& converters() const { return converters_; }

    void run(ImportService& service, const QueuedFile& entry, std::shared_ptr<ImportTask> task,
             std::function<void()> done) override;

    // Adds a web address as a web item at once; nothing, or the text to show the user.
    std::optional<std::string> importWebURL(ImportService& service, const std::string& text);

    // Fills `request.staging` from the source. Blocking. `report` may be called from this
    // thread with the job's finer states. Throws `ImportError` with the user's text, or
    // `platform::CancellationError`.
    static Prepared prepare(const PrepareRequest& request, const std::function<void(ImportJobState)>& report,
                            const std::atomic<bool>* cancelled, const PlayableCheck& isPlayableVideo,
                            const platform::ZipExtractor::Limits& archiveLimits = {});
    // Converts an animation into "video.mp4" in `staging` for the job; throws the
    // converter's error, `platform::CancellationError`, or `ImportError` when the result
    // does not play. The output stays for the caller on every failure. Blocking.
    static std::string convertGIF(const EntryConversion& conversion, const std::filesystem::path& source,
                                  const std::filesystem::path& output, const PlayableCheck& isPlayableVideo);
    // "video.mp4", else "video-2.mp4" and upward: the first name nothing uses in `folder`.
    static std::string unusedVideoName(const std::filesystem::path& folder);
    // The item's name from the path the user handed in.
    static std::string itemName(const std::filesystem::path& original, ImportKind kind);

private:
    void makeThumbnail(ImportService& service, const WallpaperItem& item, const std::string& entry,
                       const std::optional<std::filesystem::path>& preview, std::function<void()> done);

    ThumbnailMaker& thumbnails_;
    PlayableCheck isPlayableVideo_;
    platform::ZipExtractor::Limits archiveLimits_;
    Converters converters_;
    WorkshopBatches batches_;
};

}  // namespace vorlith
