// Feeds arbitrary bytes, as a peer's framebuffer file, to the framebuffer mapper: the first
// byte chooses the seals, the rest is the file. What it maps must read back at the sizes its
// header gave, and nothing may be read past the file.
#include "platform/xpc/SurfaceBuffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlith::platform;
    if (size < 1 || size > (1u << 20)) return 0;
    FileDescriptor file(::memfd_create("fuzz", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!file.valid()) return 0;
    if (size > 1 && ::write(file.get(), data + 1, size - 1) != static_cast<ssize_t>(size - 1)) return 0;
    const int seals[] = {0, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL, F_SEAL_SHRINK, F_SEAL_GROW | F_SEAL_SEAL};
    if (int chosen = seals[data[0] % 4]) ::fcntl(file.get(), F_ADD_SEALS, chosen);
    try {
        auto buffer = SurfaceBuffer::map(std::move(file));
        auto picture = buffer.read();
        if (!picture) return 0;
        if (picture->width() != buffer.width() || picture->height() != buffer.height()) std::abort();
        buffer.write(*picture);
    } catch (const SurfaceBufferError&) {
    }
    return 0;
}
