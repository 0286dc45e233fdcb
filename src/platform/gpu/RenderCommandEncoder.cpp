/*
 * Turns the calls of one render pass into commands on a command buffer. The setters gather a
 * running state; a draw checks that state against the pipeline and the bound buffers, then records
 * it together with the pass's texture. Before changing anything, a call asks `usable` whether
 * recording may still go on, and a broken rule ends in `fail`, which hands the message to the
 * buffer and leaves the state as it was. State carries over from one draw to the next, so a
 * binding holds until it is replaced. `endEncoding` must come last: it records the end of the pass
 * and tells the buffer that this encoder is finished.
 */
#include "platform/gpu/RenderCommandEncoder.h"

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/Device.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vorlith::platform::gpu {
namespace {

// Gives the middle of a call's name, so the shared setters can report "setVertexBuffer" or
// "setFragmentBuffer" just as the caller wrote it.
std::string stageName(ShaderStage stage) { return stage == ShaderStage::vertex ? "Vertex" : "Fragment"; }

}  // namespace

// Records nothing itself. The attachment is kept for the whole pass because the setters check
// against its texture, and the draws and the end of the pass name it.
RenderCommandEncoder::RenderCommandEncoder(std::shared_ptr<CommandBuffer> buffer, RenderPassColorAttachment attachment)
    : buffer_(std::move(buffer)), attachment_(std::move(attachment)) {}

// Reports a pass that was dropped while still open. After `endEncoding` there is nothing left to
// do, since the buffer has already been told.
RenderCommandEncoder::~RenderCommandEncoder() {
    if (ended_) return;
    // The buffer is told only while it still counts this encoder as its open one, so an encoder it
    // no longer tracks adds no error.
    if (buffer_->isOpenEncoder(this)) {
        buffer_->recordError("render command encoder released without endEncoding");
        buffer_->encoderEnded(this);
    }
}

// The gate at the head of the public calls, directly or through the shared setters. It reports the
// problem itself, so a caller that gets false simply returns.
bool RenderCommandEncoder::usable(std::string_view call) {
    // The buffer's own state is asked first; when it refuses, no second message about
    // `endEncoding` is added from here.
    if (!buffer_->checkRecording(call)) return false;
    if (ended_) {
        fail(std::string(call) + " after endEncoding");
        return false;
    }
    return true;
}

// Returns void, which is what lets the setters write `return fail(...)` to report and leave in one
// statement.
void RenderCommandEncoder::fail(const std::string& message) { buffer_->recordError(message); }

// The pipeline must come from the buffer's device and be made for the pixel format of the pass's
// texture. A refused pipeline leaves the earlier one in place, and later draws go on using that.
void RenderCommandEncoder::setRenderPipelineState(const std::shared_ptr<RenderPipelineState>& pipeline) {
    if (!usable("setRenderPipelineState")) return;
    if (!pipeline) return fail("setRenderPipelineState with no pipeline");
    if (pipeline->deviceId() != buffer_->device().deviceId()) {
        return fail("pipeline " + pipeline->displayName() + " belongs to another device");
    }
    const PixelFormat target = attachment_.texture->pixelFormat();
    if (pipeline->colorPixelFormat() != target) {
        return fail("pipeline " + pipeline->displayName() + " is made for " +
                    std::string(toString(pipeline->colorPixelFormat())) + ", the pass target " +
                    attachment_.texture->displayName() + " is " + std::string(toString(target)));
    }
    state_.pipeline = pipeline;
    buffer_->logLine("setRenderPipelineState " + pipeline->displayName());
}

void RenderCommandEncoder::setFrontFacingWinding(Winding winding) {
    if (!usable("setFrontFacingWinding")) return;
    // An enum can hold a number that none of its enumerators has, for instance after a cast from
    // an integer, so the range is checked before the value is stored or named in the log.
    if (static_cast<unsigned>(winding) > 1) return fail("setFrontFacingWinding with an unknown winding");
    state_.frontFacing = winding;
    buffer_->logLine("setFrontFacingWinding " + std::string(toString(winding)));
}

void RenderCommandEncoder::setCullMode(CullMode mode) {
    if (!usable("setCullMode")) return;
    if (static_cast<unsigned>(mode) > 2) return fail("setCullMode with an unknown mode");
    state_.cullMode = mode;
    buffer_->logLine("setCullMode " + std::string(toString(mode)));
}

void RenderCommandEncoder::setViewport(const Viewport& viewport) {
    if (!usable("setViewport")) return;
    const double values[] = {viewport.originX, viewport.originY, viewport.width,
                             viewport.height,  viewport.znear,   viewport.zfar};
    // Finiteness is tested before size because a NaN compares false with everything: a NaN width
    // would pass the `<= 0` test below.
    for (const double value : values) {
        if (!std::isfinite(value)) return fail("setViewport with a value that is not finite");
    }
    if (viewport.width <= 0 || viewport.height <= 0) return fail("setViewport with an empty viewport");
    state_.viewport = viewport;
    buffer_->logLine("setViewport " + logNumber(viewport.originX) + "," + logNumber(viewport.originY) + " " +
                     logNumber(viewport.width) + "x" + logNumber(viewport.height) + " depth " +
                     logNumber(viewport.znear) + "..." + logNumber(viewport.zfar));
}

void RenderCommandEncoder::setScissorRect(const ScissorRect& rect) {
    if (!usable("setScissorRect")) return;
    const Texture& target = *attachment_.texture;
    // The sum is taken in 64 bits, so x 4294967295 with width 2 gives 4294967297 and is refused
    // rather than wrapping round to 1. A rectangle that ends exactly on the target's edge is
    // accepted.
    if (std::uint64_t{rect.x} + rect.width > target.width() || std::uint64_t{rect.y} + rect.height > target.height()) {
        return fail("setScissorRect " + logNumber(rect.x) + "," + logNumber(rect.y) + " " + logNumber(rect.width) +
                    "x" + logNumber(rect.height) + " reaches outside the pass target " + target.displayName());
    }
    state_.scissor = rect;
    buffer_->logLine("setScissorRect " + logNumber(rect.x) + "," + logNumber(rect.y) + " " + logNumber(rect.width) +
                     "x" + logNumber(rect.height));
}

// Binds, or with a null buffer unbinds, one index of a stage. Unbinding erases the entry, so a
// later draw whose pipeline reads that vertex index is refused by `checkVertexInputs` as having no
// buffer.
void RenderCommandEncoder::setBuffer(ShaderStage stage, const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                                     std::uint32_t index) {
    const std::string call = "set" + stageName(stage) + "Buffer";
    if (!usable(call)) return;
    if (index > maxBufferIndex) {
        return fail(call + " index " + logNumber(index) + " is outside 0..." + logNumber(maxBufferIndex));
    }
    if (!buffer) {
        bindings(stage).buffers.erase(index);
        buffer_->logLine(call + " none index=" + logNumber(index));
        return;
    }
    if (buffer->deviceId() != buffer_->device().deviceId()) {
        return fail(call + " with " + buffer->displayName() + " of another device");
    }
    // An offset equal to the length is refused too, so a binding has at least one byte behind it:
    // with 64 bytes, offset 63 passes and 64 does not.
    if (offset >= buffer->length()) {
        return fail(call + " offset " + logNumber(offset) + " is past the end of " + buffer->displayName() + " (" +
                    logNumber(buffer->length()) + " bytes)");
    }
    bindings(stage).buffers[index] = BufferBinding{buffer, offset, {}};
    buffer_->logLine(call + " " + buffer->displayName() + " offset=" + logNumber(offset) +
                     " index=" + logNumber(index));
}

// Copies the bytes into the binding, so the caller's memory may change or go once the call
// returns. The copy takes the same slot a buffer would, and the later of the two calls for an
// index wins.
void RenderCommandEncoder::setBytes(ShaderStage stage, std::span<const std::uint8_t> bytes, std::uint32_t index) {
    const std::string call = "set" + stageName(stage) + "Bytes";
    if (!usable(call)) return;
    if (index > maxBufferIndex) {
        return fail(call + " index " + logNumber(index) + " is outside 0..." + logNumber(maxBufferIndex));
    }
    if (bytes.empty() || bytes.size() > maxInlineBytes) {
        return fail(call + " of " + logNumber(bytes.size()) + " bytes; inline bytes must be 1..." +
                    logNumber(maxInlineBytes));
    }
    bindings(stage).buffers[index] = BufferBinding{nullptr, 0, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
    buffer_->logLine(call + " length=" + logNumber(bytes.size()) + " index=" + logNumber(index));
}

// A null texture skips the checks and is stored as a null entry, where `setBuffer` erases the
// entry instead.
void RenderCommandEncoder::setTexture(ShaderStage stage, const std::shared_ptr<Texture>& texture, std::uint32_t index) {
    const std::string call = "set" + stageName(stage) + "Texture";
    if (!usable(call)) return;
    if (index > maxTextureIndex) {
        return fail(call + " index " + logNumber(index) + " is outside 0..." + logNumber(maxTextureIndex));
    }
    if (texture) {
        if (texture->deviceId() != buffer_->device().deviceId()) {
            return fail(call + " with " + texture->displayName() + " of another device");
        }
        if (!hasUsage(texture->usage(), TextureUsage::shaderRead)) {
            return fail(call + " with " + texture->displayName() + ", which lacks shader-read usage");
        }
        // A pass may not read the texture it is drawing into. The pointers are compared, so this
        // finds the same texture object.
        if (texture == attachment_.texture) {
            return fail(call + " with " + texture->displayName() + ", the pass's own render target");
        }
    }
    bindings(stage).textures[index] = texture;
    buffer_->logLine(call + " " + (texture ? texture->displayName() : std::string("none")) +
                     " index=" + logNumber(index));
}

// A null sampler is stored like a null texture; the device check applies only when there is one.
void RenderCommandEncoder::setSampler(ShaderStage stage, const std::shared_ptr<SamplerState>& sampler,
                                      std::uint32_t index) {
    const std::string call = "set" + stageName(stage) + "SamplerState";
    if (!usable(call)) return;
    if (index > maxSamplerIndex) {
        return fail(call + " index " + logNumber(index) + " is outside 0..." + logNumber(maxSamplerIndex));
    }
    if (sampler && sampler->deviceId() != buffer_->device().deviceId()) {
        return fail(call + " with " + sampler->displayName() + " of another device");
    }
    bindings(stage).samplers[index] = sampler;
    buffer_->logLine(call + " " + (sampler ? sampler->displayName() : std::string("none")) +
                     " index=" + logNumber(index));
}

// This and the seven calls after it only fix the stage; the checks, the binding and the log line
// are those of the shared setter.
void RenderCommandEncoder::setVertexBuffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                                           std::uint32_t index) {
    setBuffer(ShaderStage::vertex, buffer, offset, index);
}
void RenderCommandEncoder::setFragmentBuffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                                             std::uint32_t index) {
    setBuffer(ShaderStage::fragment, buffer, offset, index);
}
void RenderCommandEncoder::setVertexBytes(std::span<const std::uint8_t> bytes, std::uint32_t index) {
    setBytes(ShaderStage::vertex, bytes, index);
}
void RenderCommandEncoder::setFragmentBytes(std::span<const std::uint8_t> bytes, std::uint32_t index) {
    setBytes(ShaderStage::fragment, bytes, index);
}
void RenderCommandEncoder::setVertexTexture(const std::shared_ptr<Texture>& texture, std::uint32_t index) {
    setTexture(ShaderStage::vertex, texture, index);
}
void RenderCommandEncoder::setFragmentTexture(const std::shared_ptr<Texture>& texture, std::uint32_t index) {
    setTexture(ShaderStage::fragment, texture, index);
}
void RenderCommandEncoder::setVertexSamplerState(const std::shared_ptr<SamplerState>& sampler, std::uint32_t index) {
    setSampler(ShaderStage::vertex, sampler, index);
}
void RenderCommandEncoder::setFragmentSamplerState(const std::shared_ptr<SamplerState>& sampler, std::uint32_t index) {
    setSampler(ShaderStage::fragment, sampler, index);
}

// Checks that each vertex buffer the pipeline reads is bound and long enough for the draw. Needs a
// pipeline to be set and an instance count of at least 1, because 1 is subtracted from it below;
// both draw calls see to that first.
bool RenderCommandEncoder::checkVertexInputs(std::uint64_t highestVertex, std::uint64_t instanceCount) {
    const auto& vertexDescriptor = state_.pipeline->descriptor().vertexDescriptor;
    if (!vertexDescriptor) return true;
    for (const auto& [bufferIndex, layout] : vertexDescriptor->layouts) {
        // The furthest byte that any attribute reads within one element of this buffer. Attributes
        // at offset 0 with 12 bytes and at offset 12 with 8 bytes give 20.
        std::uint64_t attributeEnd = 0;
        for (const auto& [attributeIndex, attribute] : vertexDescriptor->attributes) {
            if (attribute.bufferIndex == bufferIndex) {
                attributeEnd =
                    std::max<std::uint64_t>(attributeEnd, attribute.offset + vertexFormatSize(attribute.format));
            }
        }
        // No attribute reads from this layout, so nothing needs to be bound for it.
        if (attributeEnd == 0) continue;
        const auto bound = state_.vertex.buffers.find(bufferIndex);
        if (bound == state_.vertex.buffers.end()) {
            fail("draw without a vertex buffer at index " + logNumber(bufferIndex) + ", which the pipeline reads");
            return false;
        }
        // A layout that steps neither per vertex nor per instance reads a single element. Per
        // instance, 10 instances at a step rate of 4 read (10 - 1) / 4 + 1 = 3 elements.
        std::uint64_t elements = 1;
        if (layout.stepFunction == VertexStepFunction::perVertex) elements = highestVertex + 1;
        if (layout.stepFunction == VertexStepFunction::perInstance)
            elements = (instanceCount - 1) / layout.stepRate + 1;
        // The last element needs to reach only to its last attribute, not to a full stride: 3
        // elements of stride 16 whose attributes end at 12 need 2 * 16 + 12 = 44 bytes, not 48.
        const std::uint64_t needed = (elements - 1) * layout.stride + attributeEnd;
        const std::uint64_t available = bound->second.availableLength();
        if (needed > available) {
            fail("vertex buffer " + logNumber(bufferIndex) + " holds " + logNumber(available) +
                 " bytes, the draw reads " + logNumber(needed));
            return false;
        }
    }
    return true;
}

// The draw takes the state as it stands now, so setters called afterwards affect only the draws
// that follow.
void RenderCommandEncoder::recordDraw(std::string line) {
    buffer_->record(DrawCommand{attachment_.texture, state_}, std::move(line));
}

void RenderCommandEncoder::drawPrimitives(PrimitiveType type, std::uint64_t vertexStart, std::uint64_t vertexCount,
                                          std::uint64_t instanceCount) {
    if (!usable("drawPrimitives")) return;
    if (!state_.pipeline) return fail("drawPrimitives without a render pipeline state");
    if (static_cast<unsigned>(type) > 4) return fail("drawPrimitives with an unknown primitive type");
    // With no vertices or no instances nothing is read, and the subtraction would wrap below zero,
    // so the check is skipped; the empty draw is still recorded. Start 4 and count 6 make 9 the
    // highest vertex.
    if (vertexCount > 0 && instanceCount > 0 && !checkVertexInputs(vertexStart + vertexCount - 1, instanceCount)) {
        return;
    }
    state_.primitive = type;
    state_.vertexStart = vertexStart;
    state_.vertexCount = vertexCount;
    state_.instanceCount = instanceCount;
    // The state outlives each draw, so an index buffer left by an earlier indexed draw must be
    // cleared or this draw would carry it too.
    state_.indexed.reset();
    recordDraw("drawPrimitives " + std::string(toString(type)) + " start=" + logNumber(vertexStart) +
               " count=" + logNumber(vertexCount) + " instances=" + logNumber(instanceCount));
}

// Differs from `drawPrimitives` in that the highest vertex isn't known from the arguments: it is
// found by reading the index buffer during the call.
void RenderCommandEncoder::drawIndexedPrimitives(PrimitiveType type, std::uint64_t indexCount, IndexType indexType,
                                                 const std::shared_ptr<Buffer>& indexBuffer,
                                                 std::uint64_t indexBufferOffset, std::uint64_t instanceCount) {
    if (!usable("drawIndexedPrimitives")) return;
    if (!state_.pipeline) return fail("drawIndexedPrimitives without a render pipeline state");
    if (static_cast<unsigned>(type) > 4) return fail("drawIndexedPrimitives with an unknown primitive type");
    if (!indexBuffer) return fail("drawIndexedPrimitives without an index buffer");
    if (indexBuffer->deviceId() != buffer_->device().deviceId()) {
        return fail("drawIndexedPrimitives with " + indexBuffer->displayName() + " of another device");
    }
    if (static_cast<unsigned>(indexType) > 1) return fail("drawIndexedPrimitives with an unknown index type");
    const std::uint64_t indexSize = indexType == IndexType::uint32 ? 4 : 2;
    if (indexBufferOffset % indexSize != 0) {
        return fail("index buffer offset " + logNumber(indexBufferOffset) + " is not a multiple of " +
                    logNumber(indexSize));
    }
    const std::uint64_t length = indexBuffer->length();
    // The first test keeps the subtraction from wrapping, and dividing instead of multiplying
    // keeps a huge count from overflowing. With 16 bytes, offset 4 and 4-byte indexes, (16 - 4) /
    // 4 = 3 indexes fit.
    if (indexBufferOffset > length || indexCount > (length - indexBufferOffset) / indexSize) {
        return fail("index buffer " + indexBuffer->displayName() + " holds " + logNumber(length) +
                    " bytes, the draw reads " + logNumber(indexCount) + " indexes from offset " +
                    logNumber(indexBufferOffset));
    }
    if (indexCount > 0 && instanceCount > 0) {
        // Indexes are read as they are now; callers fill index buffers before encoding.
        std::uint64_t highest = 0;
        const std::uint8_t* bytes = indexBuffer->contents().data() + indexBufferOffset;
        for (std::uint64_t i = 0; i < indexCount; ++i) {
            std::uint64_t value = 0;
            if (indexType == IndexType::uint32) {
                std::uint32_t index = 0;
                // Copying the bytes out avoids reading through a cast pointer, which would depend
                // on the alignment of the storage.
                std::memcpy(&index, bytes + i * 4, 4);
                value = index;
            } else {
                std::uint16_t index = 0;
                std::memcpy(&index, bytes + i * 2, 2);
                value = index;
            }
            // Only the highest index matters, since a buffer long enough for that vertex also
            // holds the lower ones.
            highest = std::max(highest, value);
        }
        if (!checkVertexInputs(highest, instanceCount)) return;
    }
    state_.primitive = type;
    // The vertex range belongs to non-indexed draws; it is zeroed so that values from an earlier
    // one do not linger beside the index data.
    state_.vertexStart = 0;
    state_.vertexCount = 0;
    state_.instanceCount = instanceCount;
    state_.indexed = IndexedDraw{indexBuffer, indexType, indexBufferOffset, indexCount};
    recordDraw("drawIndexedPrimitives " + std::string(toString(type)) + " count=" + logNumber(indexCount) + " " +
               std::string(toString(indexType)) + " " + indexBuffer->displayName() +
               " offset=" + logNumber(indexBufferOffset) + " instances=" + logNumber(instanceCount));
}

void RenderCommandEncoder::endEncoding() {
    if (!usable("endEncoding")) return;
    // Set before anything is recorded, so the destructor stays quiet and a further call on this
    // encoder is refused.
    ended_ = true;
    // The end of the pass carries the store action, and it is recorded before the buffer is told
    // that the encoder has ended.
    buffer_->record(EndRenderPassCommand{attachment_.texture, attachment_.storeAction}, "endEncoding");
    buffer_->encoderEnded(this);
}

}  // namespace vorlith::platform::gpu
