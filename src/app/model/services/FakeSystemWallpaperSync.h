/*
 * Stands in for the system wallpaper sync: it logs the updates, counts starts and restores, and
 * touches no real wallpaper. The leftover count is whatever the test sets.
 */
#pragma once

#include "app/model/services/SystemWallpaperServices.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vorlith::testing {

// Records every update and keeps the leftover-still repairs for the test to answer.
class FakeSystemWallpaperSync final : public SystemWallpaperSyncService {
public:
    struct Update {
        std::vector<DisplayPlayback> playbacks;
        bool enabled;
        bool handedOff;
    };
    void start() override { ++starts; }
    void update(const std::vector<DisplayPlayback>& playbacks, bool enabled, bool handedOff) override {
        updates.push_back({playbacks, enabled, handedOff});
    }
    void restoreAll() override { ++restores; }
    std::int64_t leftoverStillCount() const override { return leftovers; }
    // The callback is stored, not called, so a removal stays open until the test runs it, as in
    // `removals[0](true)`. Answering does not change `leftovers`; the test sets that itself.
    void removeLeftoverStills(std::function<void(bool)> done) override { removals.push_back(std::move(done)); }
    std::vector<Update> updates;
    int starts = 0;
    int restores = 0;
    std::int64_t leftovers = 0;
    std::vector<std::function<void(bool)>> removals;
};

}  // namespace vorlith::testing
