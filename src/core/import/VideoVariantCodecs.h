#pragma once

#include "core/import/VideoVariantEncoder.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

// The libav half of `VideoVariantEncoder`, made by the codecs module: `probe` and `encode`
// as that type describes them, with its errors.
class VideoVariantCodecs {
public:
    virtual ~VideoVariantCodecs() = default;
    virtual std::optional<VideoVariantEncoder::Source> probe(const std::filesystem::path& video) const = 0;
    // Leaves what it wrote behind when it throws; the caller removes it.
    virtual void encode(const std::filesystem::path& source, const std::filesystem::path& destination,
                        std::int64_t width, std::int64_t height, std::int64_t framesPerSecond, std::int64_t bitRate,
                        const std::atomic<bool>& cancelled, const std::vector<std::string>& codecs) const = 0;
};

// The codecs module's entry that gives its one `VideoVariantCodecs`, which lives as long as
// the process.
using GetVideoVariantCodecs = const VideoVariantCodecs* (*)();
inline constexpr const char* videoVariantCodecsEntry = "vorlithVideoVariantCodecs";

}  // namespace vorlith
