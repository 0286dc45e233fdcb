/*
 * Forwards measuring and encoding to the codecs module and does the bit rate and size arithmetic
 * itself. `probe` and `encode` both reach the module through `codecs()`, which reports a module
 * that can't be loaded as `Error`. `probe` turns that into an empty result, while `encode` clears
 * the destination and passes it on. `estimatedSize` builds on `bitRate`, so the size forecast
 * follows the rate a copy is asked for.
 */
#include "core/import/VideoVariantEncoder.h"

#include "core/import/FFmpegCommand.h"
#include "core/import/VideoVariantCodecs.h"
#include "platform/codecs/CodecsModule.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

namespace vorlith {

namespace {

// libav lives in the codecs module, loaded by the first probe or encode.
const VideoVariantCodecs& codecs() {
    try {
        // Initialised once, even with several threads calling. If loading throws, the static stays
        // unset and the next call tries again.
        static const VideoVariantCodecs& loaded =
            *reinterpret_cast<GetVideoVariantCodecs>(platform::codecsModuleEntry(videoVariantCodecsEntry))();
        return loaded;
    } catch (const platform::CodecsUnavailable& error) {
        throw VideoVariantEncoder::Error(error.what());
    }
}

}  // namespace

const std::vector<std::string>& VideoVariantEncoder::defaultCodecs() {
    static const std::vector<std::string> codecs{"libx265", "libx264"};
    return codecs;
}

std::optional<VideoVariantEncoder::Source> VideoVariantEncoder::probe(const std::filesystem::path& video) {
    try {
        return codecs().probe(video);
    } catch (const Error&) {
        // Without the codecs no video can be measured; the encode that follows says why.
        return std::nullopt;
    }
}

void VideoVariantEncoder::encode(const std::filesystem::path& source, const std::filesystem::path& destination,
                                 std::int64_t width, std::int64_t height, std::int64_t framesPerSecond,
                                 std::int64_t bitRate, const std::atomic<bool>& cancelled,
                                 const std::vector<std::string>& codecs) {
    try {
        // The qualifier is needed: the parameter `codecs` hides the function of that name.
        vorlith::codecs().encode(source, destination, width, height, framesPerSecond, bitRate, cancelled, codecs);
    } catch (...) {
        // The error_code overload doesn't throw on a failed removal, so the encode's own exception
        // reaches the caller. A file that stood at the destination before the call goes too.
        std::error_code ignored;
        std::filesystem::remove(destination, ignored);
        throw;
    }
}

std::int64_t VideoVariantEncoder::bitRate(const VideoVariant& variant, const std::optional<Source>& source) {
    const std::int64_t rule =
        FFmpegCommand::videoBitrate(variant.width, variant.height, static_cast<double>(variant.framesPerSecond));
    // NaN, zero and negative rates fail `> 0` and leave the rule in force. The cap at 9.0e18 comes
    // before the cast, as converting a double beyond the 64-bit range is undefined.
    if (source && source->bitRate > 0 && std::isfinite(source->bitRate))
        return std::min(rule, static_cast<std::int64_t>(std::min(source->bitRate, 9.0e18)));
    return rule;
}

std::int64_t VideoVariantEncoder::estimatedSize(const VideoVariant& variant, const Source& source) {
    const double rate = static_cast<double>(bitRate(variant, source));
    const double size = ((rate + source.audioBitRate) * source.duration) * 0.125;
    // Written as a negation so that NaN also gives 0.
    if (!(size > 0)) return 0;
    // Only a damaged file reports rates or durations this large; the copy is then never made.
    if (size >= 9.0e18) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(size);
}

}  // namespace vorlith
