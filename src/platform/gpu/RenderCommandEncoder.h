#pragma once

#include "platform/gpu/Command.h"
#include "platform/gpu/RenderPassDescriptor.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace vorlith::platform::gpu {

class CommandBuffer;

// Inline bytes a stage may be given at one index.
inline constexpr std::size_t maxInlineBytes = 4096;
inline constexpr std::uint32_t maxTextureIndex = 30;
inline constexpr std::uint32_t maxSamplerIndex = 15;

// Records one render pass. Every call is checked as it is made; a broken rule becomes the
// command buffer's error and the call records nothing. Releasing the encoder without
// `endEncoding` is itself an error.
class RenderCommandEncoder final {
public:
    ~RenderCommandEncoder();
    RenderCommandEncoder(const RenderCommandEncoder&) = delete;
    RenderCommandEncoder& operator=(const RenderCommandEncoder&) = delete;

    void setRenderPipelineState(const std::shared_ptr<RenderPipelineState>& pipeline);
    void setFrontFacingWinding(Winding winding);
    void setCullMode(CullMode mode);
    // The viewport must be finite with a positive size; the scissor rectangle must lie
    // inside the pass's target, as Metal's validation requires.
    void setViewport(const Viewport& viewport);
    void setScissorRect(const ScissorRect& rect);

    void setVertexBuffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset, std::uint32_t index);
    void setFragmentBuffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset, std::uint32_t index);
    void setVertexBytes(std::span<const std::uint8_t> bytes, std::uint32_t index);
    void setFragmentBytes(std::span<const std::uint8_t> bytes, std::uint32_t index);
    // A null texture unbinds the index (shaders read zero).
    void setVertexTexture(const std::shared_ptr<Texture>& texture, std::uint32_t index);
    void setFragmentTexture(const std::shared_ptr<Texture>& texture, std::uint32_t index);
    void setVertexSamplerState(const std::shared_ptr<SamplerState>& sampler, std::uint32_t index);
    void setFragmentSamplerState(const std::shared_ptr<SamplerState>& sampler, std::uint32_t index);

    void drawPrimitives(PrimitiveType type, std::uint64_t vertexStart, std::uint64_t vertexCount,
                        std::uint64_t instanceCount = 1);
    void drawIndexedPrimitives(PrimitiveType type, std::uint64_t indexCount, IndexType indexType,
                               const std::shared_ptr<Buffer>& indexBuffer, std::uint64_t indexBufferOffset,
                               std::uint64_t instanceCount = 1);
    void endEncoding();

private:
    friend class CommandBuffer;
    RenderCommandEncoder(std::shared_ptr<CommandBuffer> buffer, RenderPassColorAttachment attachment);

    [[nodiscard]] bool usable(std::string_view call);
    void fail(const std::string& message);
    void setBuffer(ShaderStage stage, const std::shared_ptr<Buffer>& buffer, std::uint64_t offset, std::uint32_t index);
    void setBytes(ShaderStage stage, std::span<const std::uint8_t> bytes, std::uint32_t index);
    void setTexture(ShaderStage stage, const std::shared_ptr<Texture>& texture, std::uint32_t index);
    void setSampler(ShaderStage stage, const std::shared_ptr<SamplerState>& sampler, std::uint32_t index);
    StageBindings& bindings(ShaderStage stage) {
        return stage == ShaderStage::vertex ? state_.vertex : state_.fragment;
    }
    [[nodiscard]] bool checkVertexInputs(std::uint64_t highestVertex, std::uint64_t instanceCount);
    void recordDraw(std::string line);

    std::shared_ptr<CommandBuffer> buffer_;
    RenderPassColorAttachment attachment_;
    // The state the next draw captures.
    DrawCall state_;
    bool ended_ = false;
};

}  // namespace vorlith::platform::gpu
