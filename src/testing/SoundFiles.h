#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vorlith::testing {

// A 16-bit PCM WAV file built byte by byte: `frames` frames of `channels` channels at
// `rate`, sample values from `sample(frame, channel)` in -1…1.
std::vector<std::uint8_t> wavBytes(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames,
                                   const std::function<double(std::uint32_t frame, std::uint16_t channel)>& sample);
// A constant level on every channel, for tests that only need the length right.
std::vector<std::uint8_t> flatWav(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames, double level = 0.5);

// A sine tone encoded by the ffmpeg program into `file` (its extension picks the
// container: .mp3, .ogg, .flac…); false when ffmpeg is missing or fails.
bool makeTone(const std::filesystem::path& file, double seconds, std::uint32_t rate, int channels);

}  // namespace vorlith::testing
