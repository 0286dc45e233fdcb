#pragma once

#include "platform/base/Error.h"
#include "platform/files/FileDescriptor.h"
#include "platform/image/RgbaImage.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vorlith::platform {

// A framebuffer that one side did not make the way this layer makes them: wrong seals, a
// size that does not match its header, a header out of bounds.
class SurfaceBufferError : public Error {
public:
    using Error::Error;
};

// The picture of one remote surface: an anonymous shared-memory file (memfd) holding a
// small header and premultiplied BGRA rows. The extension writes it and hands the
// descriptor to the agent beside its acquire reply; the agent maps it and reads it.
// Writers bump the header's sequence to an odd value before they write and to the next
// even value after, so a reader that sees the same even value before and after its copy
// has a whole picture. The file is sealed against growing and shrinking, so a mapping can
// never run past its end.
class SurfaceBuffer {
public:
    struct Header {
        std::uint32_t magic;
        std::uint32_t contextId;
        std::uint32_t width;
        std::uint32_t height;
        std::uint32_t stride;
        std::uint32_t reserved;
        std::uint64_t sequence;
    };
    static constexpr std::uint32_t magic = 0x314E4656;  // "VFN1"
    static constexpr std::uint32_t maximumSide = 16384;

    // A black (transparent) buffer; throws `SurfaceBufferError` for a side of 0 or above
    // `maximumSide`, or when the memory cannot be had.
    static SurfaceBuffer create(std::uint32_t contextId, std::uint32_t width, std::uint32_t height);
    // Maps a descriptor from the other side after checking its seals, its size and its
    // header; throws `SurfaceBufferError`. The descriptor is kept.
    static SurfaceBuffer map(FileDescriptor descriptor);

    SurfaceBuffer(SurfaceBuffer&& other) noexcept;
    SurfaceBuffer& operator=(SurfaceBuffer&& other) noexcept;
    SurfaceBuffer(const SurfaceBuffer&) = delete;
    SurfaceBuffer& operator=(const SurfaceBuffer&) = delete;
    ~SurfaceBuffer();

    int descriptor() const { return descriptor_.get(); }
    std::uint32_t contextId() const { return contextId_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    // Even between pictures; raised by two with every picture written.
    std::uint64_t sequence() const;

    // Writes `picture` (RGBA, straight or premultiplied) at the top left, clipped to the
    // buffer, as one picture.
    void write(const RgbaImage& picture);
    // A whole picture in premultiplied RGBA; nothing when writers kept it busy through
    // every try.
    std::optional<RgbaImage> read() const;

private:
    // The sizes are kept here, fixed when the buffer was made or checked: the header in
    // the shared memory is the other side's to scribble on.
    SurfaceBuffer(FileDescriptor descriptor, std::byte* memory, std::size_t size, const Header& header)
        : descriptor_(std::move(descriptor)),
          memory_(memory),
          size_(size),
          contextId_(header.contextId),
          width_(header.width),
          height_(header.height) {}
    std::byte* rows() const { return memory_ + sizeof(Header); }

    FileDescriptor descriptor_;
    std::byte* memory_ = nullptr;
    std::size_t size_ = 0;
    std::uint32_t contextId_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

}  // namespace vorlith::platform
