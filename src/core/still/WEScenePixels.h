#pragma once

#include "core/still/WEMask.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vorlith {

class WETexture;

// The pixel state of one extraction: the last decoded texture (only one is held), the
// texture paths that failed, the decoded masks within a pixel allowance, and the work
// budget every pixel operation is charged to.
class WEScenePixels {
public:
    static constexpr std::int64_t defaultWork = std::int64_t{1} << 31;
    static constexpr std::int64_t maximumCachedMaskPixels = 0x4000000;

    explicit WEScenePixels(std::int64_t work = defaultWork) : work_(work) {}

    std::int64_t work() const { return work_; }
    std::int64_t cachedPixels() const { return cachedPixels_; }

    // Takes `count` from the budget, or throws `WEFormatError` "over the work limit for
    // one scene" and takes nothing when less is left.
    void spend(std::int64_t count);

    // The decoded texture of a path; a video is returned once and recorded as a failure.
    // Throws "path: error" for a decode that failed now or before.
    std::shared_ptr<const WETexture> texture(std::string_view path, std::span<const std::uint8_t> bytes);

    // The decoded mask of a path, cached while the allowance lasts. Throws "path: error".
    std::shared_ptr<const WEMask> mask(std::string_view path, std::span<const std::uint8_t> bytes);

private:
    std::optional<std::pair<std::string, std::shared_ptr<const WETexture>>> last_;
    std::map<std::string, std::string> failures_;
    std::map<std::string, std::variant<std::shared_ptr<const WEMask>, std::string>> masks_;
    std::int64_t cachedPixels_ = 0;
    std::int64_t work_;
};

}  // namespace vorlith
