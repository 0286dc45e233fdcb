/*
 * Finds where a shader's particle attributes sit within a vertex, and recycles vertex buffers.
 * Acquire rounds a length up to its size class and looks for a spare under that key, while release
 * files a buffer under its own length, so the two meet only where that length is a size class. The
 * map and its byte total change together under one lock.
 */
#include "scene/resources/WESceneVertexBuffers.h"

#include "platform/gpu/Buffer.h"
#include "platform/gpu/Device.h"

#include <algorithm>
#include <bit>
#include <string_view>

namespace vorlith {

namespace {

// The first attribute matching both name and format decides: if it does not fit, later ones are
// not tried. With stride 60 and width 8, the last offset that fits is 52.
std::optional<std::int64_t> offsetOf(const WEShaderProgram& program, std::string_view name, std::string_view format,
                                     std::int64_t width, std::int64_t stride) {
    for (const auto& attribute : program.attributes) {
        if (attribute.name != name || attribute.format != format) continue;
        // An attribute reaching past its vertex would write into the next one, or past
        // the end of the buffer after the last.
        if (attribute.offset < 0 || attribute.offset > stride - width) return std::nullopt;
        return attribute.offset;
    }
    return std::nullopt;
}

}  // namespace

WEParticleVertexLayout::WEParticleVertexLayout(const WEShaderProgram& program)
    : stride(std::max<std::int64_t>(program.vertexStride, 4)) {
    position = offsetOf(program, "a_Position", "float3", 12, stride);
    texCoord = offsetOf(program, "a_TexCoordVec4", "float4", 16, stride);
    color = offsetOf(program, "a_Color", "float4", 16, stride);
    velocity = offsetOf(program, "a_TexCoordVec4C1", "float4", 16, stride);
    rotation = offsetOf(program, "a_TexCoordC2", "float2", 8, stride);
}

std::uint64_t WESceneVertexBuffers::sizeClass(std::uint64_t length) {
    if (length <= smallestClass) return smallestClass;
    // bit_ceil is undefined when its result does not fit the type, and 2^63 is the largest power
    // of two in 64 bits.
    if (length > (std::uint64_t{1} << 63)) return 0;
    return std::bit_ceil(length);
}

std::shared_ptr<platform::gpu::Buffer> WESceneVertexBuffers::acquire(std::uint64_t length) {
    const std::uint64_t size = sizeClass(length);
    if (size == 0) return nullptr;
    {
        // Held for the lookup alone, so a release on another thread need not wait while the device
        // makes a buffer.
        const std::lock_guard guard(lock_);
        if (auto found = free_.find(size); found != free_.end() && !found->second.empty()) {
            auto buffer = std::move(found->second.back());
            found->second.pop_back();
            // Keys of emptied classes go, so that many sizes seen once leave nothing behind.
            if (found->second.empty()) free_.erase(found);
            freeBytes_ -= size;
            return buffer;
        }
    }
    return device_->makeBuffer(size);
}

void WESceneVertexBuffers::release(const std::vector<std::shared_ptr<platform::gpu::Buffer>>& buffers) {
    const std::lock_guard guard(lock_);
    for (const auto& buffer : buffers) {
        if (!buffer) continue;
        const std::uint64_t length = buffer->length();
        // Skips this buffer but not the rest, as a smaller one later in the list may still fit;
        // reaching the limit exactly is allowed.
        if (freeBytes_ + length > maxSpareBytes) continue;
        free_[length].push_back(buffer);
        freeBytes_ += length;
    }
}

void WESceneVertexBuffers::clear() {
    const std::lock_guard guard(lock_);
    free_.clear();
    freeBytes_ = 0;
}

std::uint64_t WESceneVertexBuffers::freeBytes() const {
    const std::lock_guard guard(lock_);
    return freeBytes_;
}

}  // namespace vorlith
