// Feeds arbitrary bytes to the MP4 edit-list reader of video textures: whatever the boxes
// claim, it reads inside the bytes and gives at most 64 segments of non-negative length.
#include "scene/media/WESceneVideoEdits.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto edits = vorlith::WESceneVideoEdits::read(std::span<const std::uint8_t>(data, size));
    if (edits.segments) {
        if (edits.segments->size() > vorlith::WESceneVideoEdits::maxSegments) std::abort();
        for (const auto& segment : *edits.segments) {
            if (!(segment.targetDuration > 0)) std::abort();
        }
    }
    return 0;
}
