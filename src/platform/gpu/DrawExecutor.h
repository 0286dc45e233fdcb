#pragma once

#include "platform/gpu/Command.h"
#include "platform/gpu/Texture.h"

namespace vorlith::platform::gpu {

// Turns recorded draws into pixels. The software device executes passes, clears, loads,
// copies and mipmaps itself and hands each draw to its executor, if it has one; without one
// draws leave their target as the pass left it. An executor of compiled shader programs
// (the pipeline keeps its functions and their library's source) plugs in here.
class DrawExecutor {
public:
    virtual ~DrawExecutor() = default;
    // Runs on a queue's completion thread, between the pass's load and store. `levels` is
    // the target's level 0, locked, in the target's pixel format.
    virtual void draw(const DrawCall& call, const Texture& target, std::vector<std::uint8_t>& levelZero) = 0;
};

}  // namespace vorlith::platform::gpu
