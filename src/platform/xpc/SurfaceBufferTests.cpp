/*
 * Checks the shared framebuffer from both ends inside one process. The first test writes through
 * one mapping and reads through a second one made from a duplicated descriptor; the second feeds
 * `create` bad sizes and `map` badly made files, each of which has to throw `SurfaceBufferError`.
 */
#include "platform/xpc/SurfaceBuffer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>

namespace vorlith::platform {
namespace {

TEST(SurfaceBuffer, APictureWrittenOnOneSideIsReadWholeOnTheOther) {
    auto buffer = SurfaceBuffer::create(7, 3, 2);
    // One column wider than the buffer, so `write` has to clip.
    auto picture = *RgbaImage::create(4, 2);
    // Straight red at half alpha, and opaque blue.
    const std::uint8_t halfRed[] = {255, 0, 0, 128}, blue[] = {0, 0, 255, 255};
    std::memcpy(&picture.row(0)[0], halfRed, 4);
    // Byte 8 is the pixel at x = 2, the last column that survives the clipping.
    std::memcpy(&picture.row(1)[8], blue, 4);
    buffer.write(picture);
    // One picture takes the counter from 0 through 1 to 2.
    EXPECT_EQ(buffer.sequence(), 2u);

    // A duplicate gives the peer its own descriptor and mapping while the memory stays the same.
    auto peer = SurfaceBuffer::map(FileDescriptor(::fcntl(buffer.descriptor(), F_DUPFD_CLOEXEC, 0)));
    EXPECT_EQ(peer.contextId(), 7u);
    EXPECT_EQ(peer.width(), 3u);
    EXPECT_EQ(peer.height(), 2u);
    auto read = peer.read();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->width(), 3);
    EXPECT_EQ(read->alpha(), RgbaImage::Alpha::premultiplied);
    // Red is (255 * 128 + 127) / 255 = 128, equal to the alpha.
    EXPECT_EQ(std::vector<std::uint8_t>(read->row(0).begin(), read->row(0).begin() + 4),
              (std::vector<std::uint8_t>{128, 0, 0, 128}));
    EXPECT_EQ(std::vector<std::uint8_t>(read->row(1).begin() + 8, read->row(1).begin() + 12),
              (std::vector<std::uint8_t>{0, 0, 255, 255}));
}

TEST(SurfaceBuffer, RefusesSizesAndDescriptorsItCannotTrust) {
    EXPECT_THROW(SurfaceBuffer::create(1, 0, 10), SurfaceBufferError);
    EXPECT_THROW(SurfaceBuffer::create(1, SurfaceBuffer::maximumSide + 1, 1), SurfaceBufferError);

    // Each case makes a memfd as a careless or hostile peer might.
    struct Case {
        const char* name;
        std::function<void(int)> spoil;
        bool seal = true;
    };
    // The 32 pins the header's size in bytes. A failed `ASSERT` here leaves just the lambda, not
    // the test.
    auto header = [](int fd, SurfaceBuffer::Header value) { ASSERT_EQ(::pwrite(fd, &value, sizeof value, 0), 32); };
    const std::vector<Case> cases{
        {"not sealed",
         [&](int fd) {
             header(fd, {SurfaceBuffer::magic, 1, 2, 2, 8, 0, 0});
         },
         false},
        {"wrong magic",
         [&](int fd) {
             header(fd, {0x12345678, 1, 2, 2, 8, 0, 0});
         }},
        {"rows beyond the file",
         [&](int fd) {
             // Three rows of 8 bytes need 56 bytes, but the file has 48.
             header(fd, {SurfaceBuffer::magic, 1, 2, 3, 8, 0, 0});
         }},
        {"odd stride",
         [&](int fd) {
             // A row one pixel wide must have stride 4.
             header(fd, {SurfaceBuffer::magic, 1, 1, 2, 16, 0, 0});
         }},
        {"huge side",
         [&](int fd) {
             // 2^30 * 4 wraps to 0 in 32 bits, equal to the stride given, so comparing strides
             // would not catch this width.
             header(fd, {SurfaceBuffer::magic, 1, 1u << 30, 0, 0, 0, 0});
         }},
        {"shorter than a header", [&](int fd) { ASSERT_EQ(::ftruncate(fd, 8), 0); }},
    };
    for (const auto& entry : cases) {
        FileDescriptor fd(::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        // Room for the header and a 2×2 picture.
        ASSERT_EQ(::ftruncate(fd.get(), 32 + 2 * 2 * 4), 0);
        entry.spoil(fd.get());
        if (entry.seal) {
            // Sealed after `spoil`, because the seals would make its `ftruncate` fail.
            ASSERT_EQ(::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL), 0);
        }
        EXPECT_THROW(SurfaceBuffer::map(std::move(fd)), SurfaceBufferError) << entry.name;
    }
    // A pipe carries no seals, so `map` refuses it at its first check.
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    FileDescriptor writeEnd(pipe[1]);
    EXPECT_THROW(SurfaceBuffer::map(FileDescriptor(pipe[0])), SurfaceBufferError);
}

}  // namespace
}  // namespace vorlith::platform
