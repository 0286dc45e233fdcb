#pragma once

#include "app/model/services/VideoVariantStoreService.h"
#include "core/import/VideoVariantStore.h"
#include "platform/runtime/Workers.h"

#include <filesystem>

namespace vorlith {

// The store of lighter video copies as the model's service, and the variant provider the
// video renderers ask. Its encodes run on a thread of their own: a copy can take minutes,
// and the shared pool must not wait for it.
class VideoVariantStoreAdapter final : public VideoVariantStoreService {
public:
    VideoVariantStoreAdapter(const std::filesystem::path& wallpapers, platform::Scheduler& scheduler,
                             platform::Workers& probes)
        : store_(wallpapers, VideoVariantStore::Services{scheduler, probes, encodes_}) {}

    bool canWork() const override { return store_.canWork(); }
    void setCanWork(bool canWork) override { store_.setCanWork(canWork); }
    void clearFailed() override { store_.clearFailed(); }
    void sweep() override { store_.sweep(); }
    VideoVariantProvider* provider() override { return &store_; }

private:
    // Outlives the store, whose destruction stops the running encode first.
    platform::WorkerPool encodes_{1};
    VideoVariantStore store_;
};

}  // namespace vorlith
