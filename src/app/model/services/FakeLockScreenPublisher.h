/*
 * Stands in for lock screen publishing in tests: `update` copies the arguments of each call into a
 * list to inspect, still deletions are only counted, and nothing is written to disk. The manifest
 * and its path are plain fields that a test or the factory fills in.
 */
#pragma once

#include "app/model/services/SystemWallpaperServices.h"
#include "lockscreen/LockScreenManifest.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlith::testing {

// Records every update; answers with the manifest the test put in place.
class FakeLockScreenPublisher final : public LockScreenPublisherService {
public:
    struct Update {
        std::vector<DisplayPlayback> playbacks;
        AppSettings settings;
        std::optional<std::string> primaryDisplayID;
    };
    void update(const std::vector<DisplayPlayback>& playbacks, const AppSettings& settings,
                const std::optional<std::string>& primaryDisplayID) override {
        updates.push_back({playbacks, settings, primaryDisplayID});
    }
    void deleteUnusedStills() override { ++stillDeletions; }
    // Dereferences `current` without a check, so a manifest must be in place before the first
    // call; `FakeServiceFactory` sets one as it makes the fake.
    const LockScreenManifest& manifest() const override { return *current; }
    std::filesystem::path manifestFile() const override { return file; }
    std::vector<Update> updates;
    int stillDeletions = 0;
    // Made by `makeManifest` (FakeLockScreenManifest.h).
    std::shared_ptr<LockScreenManifest> current;
    std::filesystem::path file;
};

}  // namespace vorlith::testing
