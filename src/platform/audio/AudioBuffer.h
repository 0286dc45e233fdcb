#pragma once

#include <cstdint>

namespace vorlith::platform {

// One buffer of a capture cycle, in the shape sound servers hand them over: a block of
// 32-bit float samples, either interleaved (`numberChannels` samples per frame) or one
// channel per buffer. Borrowed: `data` belongs to the capture and is valid only during the
// call it is passed to.
struct AudioBuffer {
    std::uint32_t numberChannels = 0;
    std::uint32_t dataByteSize = 0;
    const void* data = nullptr;
};

}  // namespace vorlith::platform
