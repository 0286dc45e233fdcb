/*
 * Builds a pipeline object from its descriptor and compiled code, counting no memory for it and
 * taking over the descriptor's label unless empty.
 */
#include "platform/gpu/RenderPipelineState.h"

namespace vorlith::platform::gpu {

RenderPipelineState::RenderPipelineState(std::shared_ptr<DeviceCore> core, RenderPipelineDescriptor descriptor,
                                         std::shared_ptr<const PipelineCode> code)
    : Resource(std::move(core), "pipeline", 0), descriptor_(std::move(descriptor)), code_(std::move(code)) {
    if (!descriptor_.label.empty()) setLabel(descriptor_.label);
}

}  // namespace vorlith::platform::gpu
