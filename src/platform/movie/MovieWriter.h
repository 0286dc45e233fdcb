#pragma once

#include "platform/base/Error.h"
#include "platform/image/RgbaImage.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace vorlith::platform {

// A failure of the encoder or the file, with an English description.
class MovieWriteError : public Error {
public:
    explicit MovieWriteError(const std::string& description) : Error(description) {}
};

class MovieEncoding;

// Writes one HEVC video track (libx265, 4:2:0, BT.709 primaries and matrix, sRGB transfer,
// tagged hvc1) into an MPEG-4 file, frame by frame, each frame at a presentation time and
// for a duration in units of `timeScale` per second; frames may last different times.
// Blocking; one thread at a time. The encoder lives in the codecs module, loaded on first use
// (a missing module is a `MovieWriteError`).
class MovieWriter {
public:
    // The smallest picture side the encoder takes (libx265 refuses anything below).
    static constexpr std::int64_t minimumSide = 16;

    struct Settings {
        std::int64_t width = 0;   // even, at least `minimumSide`
        std::int64_t height = 0;  // even, at least `minimumSide`
        int timeScale = 6000;     // of the track, the file and every time given
        std::int64_t bitRate = 0;
        // The mean frame rate, which the encoder's rate control spreads the bit rate over.
        double frameRate = 30;
    };

    // Creates the file at `output` (replacing one that is there) and opens the encoder.
    // Throws `MovieWriteError`; what was created stays for the caller to remove.
    MovieWriter(const std::filesystem::path& output, const Settings& settings);
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // Encodes the top-left width × height pixels of `frame`, its colour over black
    // (premultiplied alpha dropped); what the frame does not cover is black. `time` must
    // rise from frame to frame.
    // Throws `MovieWriteError`.
    void append(const RgbaImage& frame, std::int64_t time, std::int64_t duration);

    // Drains the encoder and completes the file. Throws `MovieWriteError`. Without it the
    // file is left incomplete.
    void finish();

private:
    std::unique_ptr<MovieEncoding> encoding_;
};

}  // namespace vorlith::platform
