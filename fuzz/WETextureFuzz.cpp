// Feeds arbitrary bytes to both texture readers. Bad input may only raise WEFormatError;
// a spend callback with a small budget keeps decoding bounded, as the still renderer's does.

#include "FuzzBudget.h"
#include "core/we/WEFormatError.h"
#include "core/we/WETexture.h"
#include "core/we/WETextureFile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    std::int64_t budget = 1 << 22;
    const auto spend = vorlith::fuzzing::spendWithin(budget);
    try {
        const vorlith::WETexture texture(bytes, spend);
    } catch (const vorlith::WEFormatError&) {
    } catch (const vorlith::fuzzing::OutOfBudget&) {
    }
    try {
        const vorlith::WETextureFile file(bytes);
        for (const auto& mips : file.images()) {
            for (const auto& mip : mips) {
                if (mip.width() * mip.height() > (1 << 20)) continue;
                try {
                    (void)file.pixels(mip);
                    (void)file.rgba(mip);
                } catch (const vorlith::WEFormatError&) {
                }
            }
        }
    } catch (const vorlith::WEFormatError&) {
    }
    return 0;
}
