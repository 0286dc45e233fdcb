#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vorlith {

class WESceneSoundDecoder;

// One audio file decoded from memory into interleaved stereo 32-bit floats at a chosen
// rate. A mono file sounds on both channels at full level. Only audio containers are read,
// and only from the given bytes: nothing the file names is ever opened. Decoded by the
// codecs module, loaded on first use.
class WESceneAudioFile {
public:
    using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

    // None when the bytes cannot be opened, hold no decodable audio or cannot be converted,
    // or the codecs cannot be loaded.
    static std::unique_ptr<WESceneAudioFile> open(Bytes data, double sampleRate);
    // The file's length in seconds as its container states or estimates it; none when the
    // bytes cannot be opened, hold no decodable audio, or state no length. Throws
    // `WESceneError` when the codecs cannot be loaded.
    static std::optional<double> estimatedDuration(const Bytes& data);

    ~WESceneAudioFile();
    WESceneAudioFile(const WESceneAudioFile&) = delete;
    WESceneAudioFile& operator=(const WESceneAudioFile&) = delete;

    // Fills up to `output.size() / 2` stereo frames; returns how many, 0 at the end, or
    // none when decoding failed.
    std::optional<std::int64_t> read(std::span<float> output);
    // Moves to `frame` (at the output rate) from the start; false when that fails.
    bool seek(std::int64_t frame);

private:
    explicit WESceneAudioFile(std::unique_ptr<WESceneSoundDecoder> decoder);
    std::unique_ptr<WESceneSoundDecoder> decoder_;
};

}  // namespace vorlith
