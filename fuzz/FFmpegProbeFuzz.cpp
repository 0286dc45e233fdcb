#include "core/import/FFmpegCommand.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// ffmpeg describes files the user dropped, so its output carries their metadata: the
// readers must take any text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto probe = vorlith::FFmpegCommand::parseProbe(text);
    (void)vorlith::FFmpegCommand::videoBitrate(probe.width, probe.height, probe.fps);
    (void)vorlith::FFmpegCommand::failureReason(text);
    (void)vorlith::FFmpegCommand::isMissingAudioDecoder(text);
    (void)vorlith::FFmpegCommand::parseProgressSeconds(text);
    return 0;
}
