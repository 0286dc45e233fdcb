// The fuzzer's bytes as the payload of a well-formed .tex: an embedded picture (PNG, JPEG
// or anything else the first byte's format names) or a video. Both texture readers must
// refuse what they cannot use with WEFormatError; the spend budget bounds the pixels.

#include "FuzzBudget.h"
#include "FuzzSceneItem.h"
#include "core/we/WEFormatError.h"
#include "core/we/WETexture.h"
#include "core/we/WETextureFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // 0 to 34: an encoded picture; 35: a video by its image format; 36: a video by the
    // header flag alone.
    const int selector = data[0] % 37;
    const std::int32_t imageFormat = selector == 36 ? 0 : selector;
    const std::int32_t flags = selector == 36 ? static_cast<std::int32_t>(vorlith::WETexture::videoFlag) : 0;
    const std::vector<std::uint8_t> payload(data + 1, data + size);
    const auto bytes = vorlith::fuzzing::textureHolding(payload, imageFormat, flags);
    std::int64_t budget = 1 << 22;
    const auto spend = vorlith::fuzzing::spendWithin(budget);
    try {
        const vorlith::WETexture texture(bytes, spend);
        if (texture.isVideo() && !vorlith::WETexture::isMp4(texture.video())) std::abort();
    } catch (const vorlith::WEFormatError&) {
    } catch (const vorlith::fuzzing::OutOfBudget&) {
    }
    try {
        const vorlith::WETextureFile file(bytes);
        if (file.isVideo()) {
            (void)file.video();
        } else {
            budget = 1 << 22;
            (void)file.embeddedImage(file.images()[0][0], spend);
        }
    } catch (const vorlith::WEFormatError&) {
    } catch (const vorlith::fuzzing::OutOfBudget&) {
    }
    return 0;
}
