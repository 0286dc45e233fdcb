#pragma once

#include "platform/gpu/Command.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace vorlith::platform::gpu {

class CommandBuffer;

// Records copies, mipmap generation and synchronisation. Checked like the render encoder:
// a broken rule becomes the command buffer's error and the call records nothing.
class BlitCommandEncoder final {
public:
    ~BlitCommandEncoder();
    BlitCommandEncoder(const BlitCommandEncoder&) = delete;
    BlitCommandEncoder& operator=(const BlitCommandEncoder&) = delete;

    void copyFromBuffer(const std::shared_ptr<Buffer>& source, std::uint64_t sourceOffset,
                        std::uint64_t sourceBytesPerRow, std::uint64_t sourceBytesPerImage, Size sourceSize,
                        const std::shared_ptr<Texture>& destination, std::uint32_t destinationSlice,
                        std::uint32_t destinationLevel, Origin destinationOrigin);
    // Every level the two textures share; they must have the same format and size.
    void copyFromTexture(const std::shared_ptr<Texture>& source, const std::shared_ptr<Texture>& destination);
    void generateMipmaps(const std::shared_ptr<Texture>& texture);
    // Makes what the GPU wrote into a managed texture readable by the CPU.
    void synchronize(const std::shared_ptr<Texture>& texture);
    void endEncoding();

private:
    friend class CommandBuffer;
    explicit BlitCommandEncoder(std::shared_ptr<CommandBuffer> buffer);

    [[nodiscard]] bool usable(std::string_view call);
    [[nodiscard]] bool ownTexture(std::string_view call, const std::shared_ptr<Texture>& texture);
    void fail(const std::string& message);

    std::shared_ptr<CommandBuffer> buffer_;
    bool ended_ = false;
};

}  // namespace vorlith::platform::gpu
