#pragma once

#include "app/model/services/ImportServiceInterface.h"
#include "app/shell/ThumbnailRestorer.h"
#include "core/import/FileImporter.h"
#include "core/import/ImportService.h"
#include "core/import/ThumbnailGenerator.h"
#include "platform/log/Logger.h"
#include "platform/process/ProcessRunner.h"

#include <memory>

namespace vorlith {

// The application's import service: the queue and its worker, running the real per-file
// import, with thumbnails of stills, video frames (GStreamer) and, when given a source of
// snapshots, web pages; videos that need it are transcoded with the ffmpeg program, and
// large animations become videos at import or on request.
class ApplicationImportService final : public ImportServiceInterface {
public:
    // `library`, `scheduler` and `workers` must outlive the service. Without `webSnapshot`
    // (no display server), web items get no thumbnail.
    ApplicationImportService(LibraryStore& library, const AppPaths& paths, platform::Scheduler& scheduler,
                             platform::Workers& workers, ThumbnailGenerator::WebSnapshotSource webSnapshot = {});
    ~ApplicationImportService() override;

    const std::vector<ImportJob>& jobs() const override { return service_.jobs().get(); }
    std::int64_t runs() const override { return service_.runs(); }
    void cancel(const Uuid& jobID) override { service_.cancel(jobID); }
    void convertToVideo(const WallpaperItem& item) override;
    bool isConverting(const Uuid& itemID) const override;
    void importFiles(const std::vector<std::filesystem::path>& urls) override { service_.importFiles(urls); }
    std::optional<std::string> importWebURL(const std::string& text) override {
        return importer_.importWebURL(service_, text);
    }
    void dismiss(const Uuid& jobID) override { service_.dismiss(jobID); }
    void cancelAll() override { service_.cancelAll(); }
    void restoreThumbnails(const std::vector<WallpaperItem>& items) override { restorer_.restore(items); }
    ObservationToken observeJobs(std::function<void()> changed) override {
        // Observing changes nothing of the list; the service hands it out read-only.
        auto& jobs = const_cast<Observed<std::vector<ImportJob>>&>(service_.jobs());
        return jobs.observe([changed = std::move(changed)](const auto&) { changed(); });
    }

    ImportService& service() { return service_; }

private:
    platform::ProcessRunner processes_;
    ThumbnailGenerator thumbnails_;
    ThumbnailRestorer restorer_;
    FileImporter importer_;
    ImportService service_;
    platform::Logger log_;
};

}  // namespace vorlith
