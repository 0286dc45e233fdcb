/*
 * Builds WAV files in memory and has ffmpeg write encoded ones. Small helpers append little-endian
 * fields to one growing vector; wavBytes uses them to lay out a 44-byte header and then the
 * interleaved samples. flatWav feeds it a constant, while makeTone leaves all the work to the
 * external program.
 */
#include "testing/SoundFiles.h"

#include "testing/GreyVideos.h"

#include <algorithm>
#include <cmath>

namespace vorlith::testing {

namespace {

// Low byte first, as RIFF requires: 0x1234 is appended as 34 12.
void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value));
    put16(out, static_cast<std::uint16_t>(value >> 16));
}
// Copies exactly four characters and no terminator, so `tag` must have at least four.
void putTag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

}  // namespace

std::vector<std::uint8_t> wavBytes(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames,
                                   const std::function<double(std::uint32_t, std::uint16_t)>& sample) {
    // Computed in 32 bits, so the product must stay below 2^32; 100 stereo frames give 400 bytes.
    const std::uint32_t dataBytes = frames * channels * 2;
    std::vector<std::uint8_t> out;
    putTag(out, "RIFF");
    // The 44 header bytes less the 8 taken by the RIFF tag and this field leave 36.
    put32(out, 36 + dataBytes);  // everything after this field
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, 16);                                        // format chunk size
    put16(out, 1);                                         // PCM
    put16(out, channels);                                  // channel count
    put32(out, rate);                                      // frames a second
    put32(out, rate * channels * 2);                       // bytes a second
    put16(out, static_cast<std::uint16_t>(channels * 2));  // bytes a frame
    put16(out, 16);                                        // bits a sample
    putTag(out, "data");
    put32(out, dataBytes);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        for (std::uint16_t channel = 0; channel < channels; ++channel) {
            const double value = std::clamp(sample(frame, channel), -1.0, 1.0);
            // The clamp above keeps the scaled value within 16 bits, so the cast can't wrap: 0.5
            // becomes 16384 and -1 becomes -32767.
            put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value * 32767))));
        }
    }
    return out;
}

std::vector<std::uint8_t> flatWav(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames, double level) {
    return wavBytes(rate, channels, frames, [level](std::uint32_t, std::uint16_t) { return level; });
}

bool makeTone(const std::filesystem::path& file, double seconds, std::uint32_t rate, int channels) {
    // With -y an existing file is overwritten without a question.
    return runFFmpeg({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                      "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds),
                      "-ac", std::to_string(channels), file.string()});
}

}  // namespace vorlith::testing
