/*
 * Shares one picture between two processes through a sealed memory file. One side makes the file
 * with `create` and passes its descriptor on, and the other side checks that descriptor in `map`;
 * both paths end in the private constructor with a mapping and a header already known to be good.
 * From then on `write` and `read` meet in the shared rows and are ordered by the atomic sequence
 * in the shared header, without a lock. The sizes that bound each copy come from the object's own
 * fields, not from shared memory.
 */
#include "platform/xpc/SurfaceBuffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace vorlith::platform {
namespace {

// `F_SEAL_SEAL` is part of the set because it freezes the seals themselves: a write seal added
// later would make the writable mapping in `mapShared` fail.
constexpr int requiredSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

// Reads `errno`, so it must run before another call can overwrite it.
std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// An atomic view of the counter inside the mapping. It needs a live mapping, so `sequence`,
// `write` and `read` must not be called on a moved-from buffer, whose `memory_` is null.
std::atomic_ref<std::uint64_t> sequenceOf(std::byte* memory) {
    return std::atomic_ref<std::uint64_t>(reinterpret_cast<SurfaceBuffer::Header*>(memory)->sequence);
}

// The mapping must be `MAP_SHARED`: with a private one, writes would stay in this process and the
// other side would never see them.
std::byte* mapShared(int descriptor, std::size_t size) {
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    if (memory == MAP_FAILED) throw SurfaceBufferError(failure("Can't map a framebuffer"));
    return static_cast<std::byte*>(memory);
}

}  // namespace

SurfaceBuffer SurfaceBuffer::create(std::uint32_t contextId, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || width > maximumSide || height > maximumSide)
        throw SurfaceBufferError("A framebuffer of " + std::to_string(width) + "×" + std::to_string(height) +
                                 " pixels is out of bounds");
    // Widened before multiplying, so the product is not taken in 32 bits. A 3×2 buffer takes 32 +
    // 3 * 2 * 4 = 56 bytes.
    const std::size_t size = sizeof(Header) + std::size_t{width} * height * 4;
    FileDescriptor descriptor(::memfd_create("vorlith-surface", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!descriptor.valid()) throw SurfaceBufferError(failure("Can't make a framebuffer"));
    // The size has to be set before the seals, since a file sealed against growing refuses
    // `ftruncate`. Growing fills the file with zeros, which is what makes a new buffer transparent
    // black.
    if (::ftruncate(descriptor.get(), static_cast<off_t>(size)) != 0 ||
        ::fcntl(descriptor.get(), F_ADD_SEALS, requiredSeals) != 0)
        throw SurfaceBufferError(failure("Can't size a framebuffer"));
    std::byte* memory = mapShared(descriptor.get(), size);
    // The sequence starts at 0, an even value, so a reader may copy the blank picture before the
    // first `write`.
    const Header header{magic, contextId, width, height, width * 4, 0, 0};
    std::memcpy(memory, &header, sizeof header);
    return SurfaceBuffer(std::move(descriptor), memory, size, header);
}

SurfaceBuffer SurfaceBuffer::map(FileDescriptor descriptor) {
    // Without these seals the other side could shrink the file under the mapping, and a
    // read past the new end would kill this process.
    int seals = ::fcntl(descriptor.get(), F_GET_SEALS);
    // A descriptor that does not support seals, such as a pipe, makes `fcntl` return -1 and is
    // refused here too.
    if (seals < 0 || (seals & requiredSeals) != requiredSeals)
        throw SurfaceBufferError("A framebuffer that is not sealed against resizing");
    struct stat status {};
    if (::fstat(descriptor.get(), &status) != 0) throw SurfaceBufferError(failure("Can't size a framebuffer"));
    if (!S_ISREG(status.st_mode) || status.st_size < static_cast<off_t>(sizeof(Header)))
        throw SurfaceBufferError("A framebuffer smaller than its header");
    // The header is read once into a local copy, and both the checks and the constructor use that
    // copy. Reading it again from the mapping could give values the other side changed after the
    // check.
    Header header{};
    if (::pread(descriptor.get(), &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
        throw SurfaceBufferError(failure("Can't read a framebuffer's header"));
    // The side limits come before the stride test so that `width * 4` can't wrap in 32 bits. The
    // size must match exactly: a 2×2 picture has stride 8 and needs 32 + 8 * 2 = 48 bytes.
    if (header.magic != magic || header.width == 0 || header.height == 0 || header.width > maximumSide ||
        header.height > maximumSide || header.stride != header.width * 4 ||
        static_cast<std::uint64_t>(status.st_size) != sizeof(Header) + std::uint64_t{header.stride} * header.height)
        throw SurfaceBufferError("A framebuffer whose header does not match its size");
    const auto size = static_cast<std::size_t>(status.st_size);
    std::byte* memory = mapShared(descriptor.get(), size);
    return SurfaceBuffer(std::move(descriptor), memory, size, header);
}

// Leaves `memory_` null in the source, so its destructor does not unmap the memory this object now
// owns.
SurfaceBuffer::SurfaceBuffer(SurfaceBuffer&& other) noexcept
    : descriptor_(std::move(other.descriptor_)),
      memory_(std::exchange(other.memory_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      contextId_(other.contextId_),
      width_(other.width_),
      height_(other.height_) {}

SurfaceBuffer& SurfaceBuffer::operator=(SurfaceBuffer&& other) noexcept {
    if (this != &other) {
        // The old mapping has to go before its address is overwritten, or it would stay mapped
        // until the process ends.
        if (memory_) ::munmap(memory_, size_);
        descriptor_ = std::move(other.descriptor_);
        memory_ = std::exchange(other.memory_, nullptr);
        size_ = std::exchange(other.size_, 0);
        contextId_ = other.contextId_;
        width_ = other.width_;
        height_ = other.height_;
    }
    return *this;
}

SurfaceBuffer::~SurfaceBuffer() {
    if (memory_) ::munmap(memory_, size_);
}

// Acquire pairs with the release store that ends `write`: a caller that sees a new even value also
// sees that picture's pixels.
std::uint64_t SurfaceBuffer::sequence() const { return sequenceOf(memory_).load(std::memory_order_acquire); }

// Pixels outside the overlap of picture and buffer keep what an earlier `write` left there. The
// counter is loaded and stored in separate steps, so calls on one surface must not overlap.
void SurfaceBuffer::write(const RgbaImage& picture) {
    const std::size_t stride = std::size_t{width_} * 4;
    const auto width = static_cast<std::int64_t>(width_);
    const auto height = static_cast<std::int64_t>(height_);
    auto sequence = sequenceOf(memory_);
    // Setting the low bit gives an odd value from an even or an odd start: 2 becomes 3, and a 3
    // left by an unfinished write stays 3. Either way the picture ends at 4.
    const auto start = sequence.load(std::memory_order_relaxed) | 1;
    sequence.store(start, std::memory_order_relaxed);
    // Keeps the pixel writes below from becoming visible ahead of the odd mark.
    std::atomic_thread_fence(std::memory_order_release);
    const bool premultiplied = picture.alpha() == RgbaImage::Alpha::premultiplied;
    const auto columns = std::min(width, picture.width());
    for (std::int64_t y = 0; y < std::min(height, picture.height()); ++y) {
        auto source = picture.row(y);
        auto* out = reinterpret_cast<std::uint8_t*>(rows() + static_cast<std::size_t>(y) * stride);
        for (std::int64_t x = 0; x < columns; ++x) {
            const std::uint8_t* pixel = &source[static_cast<std::size_t>(x) * 4];
            const unsigned alpha = pixel[3];
            // Adding 127 rounds to the nearest value: 200 at alpha 128 gives (25600 + 127) / 255 =
            // 100. Premultiplied input must skip this, or alpha would be applied twice.
            auto channel = [&](unsigned value) {
                return static_cast<std::uint8_t>(premultiplied ? value : (value * alpha + 127) / 255);
            };
            out[x * 4 + 0] = channel(pixel[2]);
            out[x * 4 + 1] = channel(pixel[1]);
            out[x * 4 + 2] = channel(pixel[0]);
            out[x * 4 + 3] = static_cast<std::uint8_t>(alpha);
        }
    }
    sequence.store(start + 1, std::memory_order_release);
}

std::optional<RgbaImage> SurfaceBuffer::read() const {
    const std::size_t stride = std::size_t{width_} * 4;
    const auto width = static_cast<std::int64_t>(width_);
    const auto height = static_cast<std::int64_t>(height_);
    // One image serves every try, since each copy overwrites it in full. If it can't be made, the
    // result is empty as well.
    auto image = RgbaImage::create(width, height, RgbaImage::Alpha::premultiplied);
    if (!image) return std::nullopt;
    auto sequence = sequenceOf(memory_);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto before = sequence.load(std::memory_order_acquire);
        // An odd value uses up a try without copying, as the rows are being changed.
        if (before & 1) continue;
        for (std::int64_t y = 0; y < height; ++y) {
            const auto* in = reinterpret_cast<const std::uint8_t*>(rows() + static_cast<std::size_t>(y) * stride);
            auto out = image->row(y);
            for (std::int64_t x = 0; x < width; ++x) {
                out[x * 4 + 0] = in[x * 4 + 2];
                out[x * 4 + 1] = in[x * 4 + 1];
                out[x * 4 + 2] = in[x * 4 + 0];
                out[x * 4 + 3] = in[x * 4 + 3];
            }
        }
        // Keeps the row copy ahead of the second load; otherwise the check could pass before the
        // last pixels were read.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence.load(std::memory_order_relaxed) == before) return image;
    }
    return std::nullopt;
}

}  // namespace vorlith::platform
