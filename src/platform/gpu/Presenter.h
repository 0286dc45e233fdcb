#pragma once

#include "platform/gpu/Texture.h"

namespace vorlith::platform::gpu {

// Where presented drawables go: the desktop window of a live scene (through the windowing
// layer) or a PNG file in tests. Called on the completion thread of the command buffer
// that presented, after its commands ran, once per presented drawable.
class Presenter {
public:
    virtual ~Presenter() = default;
    virtual void present(const Texture& texture) = 0;
};

}  // namespace vorlith::platform::gpu
