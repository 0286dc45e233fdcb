#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorlith {

// The scene's sound files and video textures are decoded with libav, which lives in the
// codecs module: the decoders below are made there, and everything around them (limits'
// messages, frame tables, textures, mixing) stays with the scene. Each reads only the bytes
// it is given, through the demuxers its kind of media allows.
using WESceneMediaBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// One sound file as interleaved stereo floats at the rate it was opened with; what
// `WESceneAudioFile` reads and seeks.
class WESceneSoundDecoder {
public:
    virtual ~WESceneSoundDecoder() = default;
    virtual std::optional<std::int64_t> read(std::span<float> output) = 0;
    virtual bool seek(std::int64_t frame) = 0;
};

// The compressed samples of a video's first video track in stored order, with the edit
// list not applied: what the frame table is built from.
class WESceneVideoSamples {
public:
    enum class Read { sample, other, end, failed };
    virtual ~WESceneVideoSamples() = default;
    // `sample` is a sample of the track with bytes and a presentation time, whose stored
    // time in seconds goes to `time`; `other` is anything else read.
    virtual Read next(double& time) = 0;
    // The track's stated length in seconds, else the file's; none when neither is stated.
    virtual std::optional<double> length() const = 0;
};

// A decoded frame of a video: its stored time in seconds, and whether its pixels were
// written (not when its size is over `WESceneVideo`'s limits: the frame is then not drawn).
struct WESceneVideoPicture {
    double media = 0;
    bool drawn = false;
};

// One decoder over a video's bytes, from a stored time on.
class WESceneVideoDecoder {
public:
    // Gives the bytes the next frame is written into, BGRA at `size` with rows of
    // `size[0]` × 4 bytes; empty when there is nowhere to write (the decode then fails).
    using Target = std::function<std::span<std::uint8_t>()>;

    virtual ~WESceneVideoDecoder() = default;
    // The size the track states, before anything is decoded.
    virtual std::array<std::int64_t, 2> declared() const = 0;
    // Moves to the key frame at or before `media` seconds; false when that fails.
    virtual bool seek(double media) = 0;
    // Decodes the next frame straight into the bytes `target` gives; none at the end of the
    // stream or when decoding failed (`error` then says why).
    virtual std::optional<WESceneVideoPicture> next(const Target& target) = 0;
    virtual const std::optional<std::string>& error() const = 0;

    // What frames are scaled to; until set, the first decoded frame's own size.
    std::array<std::int64_t, 2> size{0, 0};
};

class WESceneCodecs {
public:
    virtual ~WESceneCodecs() = default;
    // None when the bytes cannot be opened, hold no decodable audio or cannot be converted.
    virtual std::unique_ptr<WESceneSoundDecoder> openSound(WESceneMediaBytes data, double sampleRate) const = 0;
    // The length in seconds the container states or estimates; none when the bytes cannot
    // be opened, hold no decodable audio, or state no length.
    virtual std::optional<double> soundDuration(const WESceneMediaBytes& data) const = 0;
    // Throws `WESceneError` when the bytes are no video or have no video track.
    virtual std::unique_ptr<WESceneVideoSamples> openVideoSamples(const WESceneMediaBytes& data) const = 0;
    // None when no decoder can be made for the bytes' first video track. A track whose
    // stated size is over `WESceneVideo`'s limits opens without a codec, so the caller can
    // say so from `declared()`; it decodes nothing.
    virtual std::unique_ptr<WESceneVideoDecoder> openVideo(const WESceneMediaBytes& data) const = 0;

    // The module's codecs, loaded by the first call. Throws `WESceneError` when the module
    // cannot be loaded.
    static const WESceneCodecs& load();
};

// The codecs module's entry that gives its one `WESceneCodecs`, which lives as long as the
// process.
using GetWESceneCodecs = const WESceneCodecs* (*)();
inline constexpr const char* weSceneCodecsEntry = "vorlithWESceneCodecs";

}  // namespace vorlith
