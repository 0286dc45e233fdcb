#pragma once

#include "platform/windowing/Layer.h"

#include <memory>

namespace vorlith::platform {

// Shows a layer's native view (a web page) in a window that no screen shows, so its engine
// lays it out and draws it at a size of our choosing. Main thread only.
class OffscreenStage {
public:
    virtual ~OffscreenStage() = default;
    // Keeps `layer`'s native view in a `width` × `height` point window while the returned
    // handle lives; a layer without a native view gives a handle that shows nothing.
    [[nodiscard]] virtual std::shared_ptr<void> show(const std::shared_ptr<Layer>& layer, int width, int height) = 0;
};

}  // namespace vorlith::platform
