/*
 * Decodes textures and masks from bytes, charging the decoding to one shared work budget. Both
 * lookups key on the lowercased path and remember failures as text, so a failed path throws again
 * without a new decode. Textures keep just the last success, while masks accumulate.
 */
#include "core/still/WEScenePixels.h"

#include "core/we/WEFormatError.h"
#include "core/we/WETexture.h"
#include "platform/base/Text.h"

#include <algorithm>

namespace vorlith {

void WEScenePixels::spend(std::int64_t count) {
    // A count equal to the remainder passes and leaves 0; a negative one is refused, since
    // subtracting it would raise the budget.
    if (count < 0 || count > work_) throw WEFormatError("over the work limit for one scene");
    work_ -= count;
}

std::shared_ptr<const WETexture> WEScenePixels::texture(std::string_view path, std::span<const std::uint8_t> bytes) {
    const std::string key = platform::unicodeLowercased(path);
    if (last_ && last_->first == key) return last_->second;
    if (const auto failure = failures_.find(key); failure != failures_.end()) throw WEFormatError(failure->second);
    // Releases the held texture before decoding, so this cache does not keep the old image alive
    // beside the new one.
    last_.reset();
    std::shared_ptr<const WETexture> texture;
    try {
        texture = std::make_shared<const WETexture>(bytes, [this](std::int64_t count) { spend(count); });
    } catch (const std::exception& error) {
        const std::string text = std::string(path) + ": " + error.what();
        failures_[key] = text;
        throw WEFormatError(text);
    }
    if (texture->isVideo()) {
        failures_[key] = std::string(path) + " is a video texture";
        return texture;
    }
    last_.emplace(key, texture);
    return texture;
}

std::shared_ptr<const WEMask> WEScenePixels::mask(std::string_view path, std::span<const std::uint8_t> bytes) {
    const std::string key = platform::unicodeLowercased(path);
    if (const auto cached = masks_.find(key); cached != masks_.end()) {
        if (const auto* mask = std::get_if<std::shared_ptr<const WEMask>>(&cached->second)) return *mask;
        throw WEFormatError(std::get<std::string>(cached->second));
    }
    std::variant<std::shared_ptr<const WEMask>, std::string> result;
    std::int64_t pixels = 0;
    try {
        const WETexture texture(bytes, [this](std::int64_t count) { spend(count); });
        if (texture.isVideo()) throw WEFormatError("a video texture");
        auto mask = std::make_shared<const WEMask>(texture.image());
        // Must precede the move below, which leaves the pointer null.
        pixels = mask->width * mask->height;
        result = std::move(mask);
    } catch (const std::exception& error) {
        result = std::string(path) + ": " + error.what();
    }
    // Failures count 0 pixels, so they are recorded even when the allowance is used up. A mask
    // that does not fit is still returned, but decoded and charged again next time: four of 4096
    // by 4096 fill the allowance exactly.
    if (cachedPixels_ + pixels <= maximumCachedMaskPixels) {
        cachedPixels_ += pixels;
        masks_[key] = result;
    }
    if (const auto* mask = std::get_if<std::shared_ptr<const WEMask>>(&result)) return *mask;
    throw WEFormatError(std::get<std::string>(result));
}

}  // namespace vorlith
