// Feeds arbitrary bytes to the MP4 edit-list reader of video textures and the video player:
// whatever the boxes claim, it reads inside the bytes, gives at most 64 segments of
// non-negative length, and patches only bytes it was given.
#include "platform/movie/VideoEditList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto edits = vorlith::platform::VideoEditList::read(std::span<const std::uint8_t>(data, size));
    if (edits.segments) {
        if (edits.segments->size() > vorlith::platform::VideoEditList::maxSegments) std::abort();
        for (const auto& segment : *edits.segments) {
            if (!(segment.targetDuration > 0)) std::abort();
        }
    }
    for (const auto& patch : edits.hidingPatches) {
        if (patch.offset > size || patch.bytes.size() > size - patch.offset) std::abort();
    }
    return 0;
}
