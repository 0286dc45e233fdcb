#pragma once

#include "platform/gpu/Buffer.h"
#include "platform/gpu/Drawable.h"
#include "platform/gpu/RenderPipelineState.h"
#include "platform/gpu/SamplerState.h"
#include "platform/gpu/Texture.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

// The validated commands a command buffer hands its device to execute. They hold the
// resources they use, which keeps them alive until the command buffer completes.
namespace vorlith::platform::gpu {

// A buffer index holds either a buffer and offset or inline bytes.
struct BufferBinding {
    std::shared_ptr<Buffer> buffer;
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
    bool isInline() const { return !buffer; }
    std::uint64_t availableLength() const { return buffer ? buffer->length() - offset : bytes.size(); }
};

// What one shader stage sees at a draw.
struct StageBindings {
    std::map<std::uint32_t, BufferBinding> buffers;
    // A null texture is a bound "none", which shaders read as zero.
    std::map<std::uint32_t, std::shared_ptr<Texture>> textures;
    std::map<std::uint32_t, std::shared_ptr<SamplerState>> samplers;
};

struct IndexedDraw {
    std::shared_ptr<Buffer> indexBuffer;
    IndexType indexType = IndexType::uint32;
    std::uint64_t indexBufferOffset = 0;
    std::uint64_t indexCount = 0;
};

// Everything a draw needs, captured when it was recorded: what a device implementation
// turns into pixels.
struct DrawCall {
    std::shared_ptr<RenderPipelineState> pipeline;
    StageBindings vertex;
    StageBindings fragment;
    Winding frontFacing = Winding::clockwise;
    CullMode cullMode = CullMode::none;
    // None: the whole target, as Metal's defaults.
    std::optional<Viewport> viewport;
    std::optional<ScissorRect> scissor;
    PrimitiveType primitive = PrimitiveType::triangle;
    std::uint64_t vertexStart = 0;
    std::uint64_t vertexCount = 0;
    std::uint64_t instanceCount = 1;
    std::optional<IndexedDraw> indexed;
};

struct BeginRenderPassCommand {
    std::shared_ptr<Texture> target;
    LoadAction loadAction = LoadAction::dontCare;
    StoreAction storeAction = StoreAction::store;
    ClearColor clearColor;
};

struct DrawCommand {
    std::shared_ptr<Texture> target;
    DrawCall call;
};

struct EndRenderPassCommand {
    std::shared_ptr<Texture> target;
    StoreAction storeAction = StoreAction::store;
};

struct CopyBufferToTextureCommand {
    std::shared_ptr<Buffer> source;
    std::uint64_t sourceOffset = 0;
    std::uint64_t sourceBytesPerRow = 0;
    std::uint64_t sourceBytesPerImage = 0;
    Size sourceSize;
    std::shared_ptr<Texture> destination;
    std::uint32_t destinationLevel = 0;
    Origin destinationOrigin;
};

struct CopyTextureCommand {
    std::shared_ptr<Texture> source;
    std::shared_ptr<Texture> destination;
};

struct GenerateMipmapsCommand {
    std::shared_ptr<Texture> texture;
};

struct SynchronizeCommand {
    std::shared_ptr<Texture> texture;
};

struct PresentCommand {
    std::shared_ptr<Drawable> drawable;
};

using Command = std::variant<BeginRenderPassCommand, DrawCommand, EndRenderPassCommand, CopyBufferToTextureCommand,
                             CopyTextureCommand, GenerateMipmapsCommand, SynchronizeCommand, PresentCommand>;

}  // namespace vorlith::platform::gpu
