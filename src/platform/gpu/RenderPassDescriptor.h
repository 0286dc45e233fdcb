#pragma once

#include "platform/gpu/GpuTypes.h"
#include "platform/gpu/Texture.h"

#include <memory>

namespace vorlith::platform::gpu {

struct RenderPassColorAttachment {
    std::shared_ptr<Texture> texture;
    LoadAction loadAction = LoadAction::dontCare;
    StoreAction storeAction = StoreAction::store;
    ClearColor clearColor;
};

// A pass over colour attachment 0, the only attachment this device offers.
struct RenderPassDescriptor {
    RenderPassColorAttachment colorAttachment;
};

}  // namespace vorlith::platform::gpu
