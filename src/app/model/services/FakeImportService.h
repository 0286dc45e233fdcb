#pragma once

#include "app/model/services/ImportServiceInterface.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorlith::testing {

// Jobs the test sets; conversions recorded as the real service accepts them.
class FakeImportService final : public ImportServiceInterface {
public:
    const std::vector<ImportJob>& jobs() const override { return currentJobs; }
    std::int64_t runs() const override { return runCount; }
    void cancel(const Uuid& jobID) override { cancelled.push_back(jobID); }
    // Like the real service, a second request for an item being converted is ignored.
    void convertToVideo(const WallpaperItem& item) override {
        if (isConverting(item.id)) return;
        converted.push_back(item.id);
        converting.insert(item.id);
    }
    bool isConverting(const Uuid& itemID) const override { return converting.count(itemID) != 0; }
    void importFiles(const std::vector<std::filesystem::path>& urls) override { importedFiles.push_back(urls); }
    // Answers with `webAnswer`, as the real service answers with its refusal or nothing.
    std::optional<std::string> importWebURL(const std::string& text) override {
        webURLs.push_back(text);
        return webAnswer;
    }
    void dismiss(const Uuid& jobID) override { dismissed.push_back(jobID); }
    void cancelAll() override { ++cancelAllCount; }
    void restoreThumbnails(const std::vector<WallpaperItem>& items) override { thumbnailRestores.push_back(items); }
    ObservationToken observeJobs(std::function<void()> changed) override {
        return jobChanges.observe([changed = std::move(changed)](int) { changed(); });
    }
    // Replaces the jobs and tells the observers, as the real service does.
    void setJobs(std::vector<ImportJob> jobs) {
        currentJobs = std::move(jobs);
        jobChanges.set(jobChanges.get() + 1);
    }

    // A conversion job ending: the item is no longer being converted.
    void finishConversion(const Uuid& itemID) { converting.erase(itemID); }
    // The end of a workshop batch, reported as the real service does.
    void finishWEImport(const WEImportSummary& summary) {
        if (onWEImportFinished) onWEImportFinished(summary);
    }

    std::vector<ImportJob> currentJobs;
    std::int64_t runCount = 0;
    std::vector<Uuid> cancelled;
    std::vector<Uuid> dismissed;
    int cancelAllCount = 0;
    // Every call of `importFiles`, and every address handed to `importWebURL`.
    std::vector<std::vector<std::filesystem::path>> importedFiles;
    std::vector<std::string> webURLs;
    // Every call of `restoreThumbnails`.
    std::vector<std::vector<WallpaperItem>> thumbnailRestores;
    std::optional<std::string> webAnswer;
    Observed<int> jobChanges{0};
    // Every accepted conversion request, in order.
    std::vector<Uuid> converted;
    // The items with a conversion job now; tests may add to it.
    std::set<Uuid> converting;
};

}  // namespace vorlith::testing
