#pragma once

#include "platform/windowing/OffscreenStage.h"

#include <vector>

namespace vorlith::platform {

// Records what it is asked to show; `showing()` tells how many handles are still alive.
class FakeOffscreenStage final : public OffscreenStage {
public:
    struct Shown {
        std::shared_ptr<Layer> layer;
        int width = 0;
        int height = 0;
    };

    std::shared_ptr<void> show(const std::shared_ptr<Layer>& layer, int width, int height) override {
        shown.push_back(Shown{layer, width, height});
        auto handle = std::make_shared<int>(0);
        handles.push_back(handle);
        return handle;
    }
    int showing() const {
        int alive = 0;
        for (const auto& handle : handles) alive += handle.expired() ? 0 : 1;
        return alive;
    }

    std::vector<Shown> shown;
    std::vector<std::weak_ptr<int>> handles;
};

}  // namespace vorlith::platform
