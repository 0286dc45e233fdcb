#pragma once

#include "platform/gpu/Command.h"
#include "platform/gpu/Texture.h"

#include <span>
#include <string_view>

namespace vorlith::platform::gpu {

// Turns recorded draws into pixels. The software device executes passes, clears, loads,
// copies and mipmaps itself and hands each draw to its executor, if it has one; without one
// draws leave their target as the pass left it. ShaderDrawExecutor runs the pipelines'
// own compiled functions.
class DrawExecutor {
public:
    virtual ~DrawExecutor() = default;
    // When the device accepted library source: an executor may refuse it (LibraryError)
    // and start preparing it. Runs on the caller's thread.
    virtual void libraryMade(std::string_view source) { (void)source; }
    // Before the device makes a pipeline: an executor that cannot run it throws
    // PipelineError. Runs on the caller's thread and may wait for a library's build.
    virtual void pipelineMade(const RenderPipelineDescriptor& descriptor) { (void)descriptor; }
    // Runs on a queue's completion thread, between the pass's load and store. `levelZero` is
    // the target's level 0, locked, in the target's pixel format. Throws ExecutionError when
    // the draw fails.
    virtual void draw(const DrawCall& call, const Texture& target, std::vector<std::uint8_t>& levelZero) = 0;
    // Consecutive draws of one pass into one target, in order: an executor may run them
    // together, so that each part of the target stays close at hand while all of them
    // draw into it. The pixels are those of the draws run one by one.
    virtual void drawAll(std::span<const DrawCall* const> calls, const Texture& target,
                         std::vector<std::uint8_t>& levelZero) {
        for (const DrawCall* call : calls) draw(*call, target, levelZero);
    }
};

}  // namespace vorlith::platform::gpu
