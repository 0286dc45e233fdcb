#pragma once

#include "platform/image/RgbaImage.h"
#include "platform/movie/MovieWriter.h"

#include <cstdint>
#include <filesystem>

namespace vorlith::platform {

// The libav encoder and muxer behind `MovieWriter`, made by the codecs module; the calls
// and their errors are `MovieWriter`'s.
class MovieEncoding {
public:
    virtual ~MovieEncoding() = default;
    virtual void append(const RgbaImage& frame, std::int64_t time, std::int64_t duration) = 0;
    virtual void finish() = 0;
};

// The codecs module's entry that opens an encoding (what `MovieWriter`'s constructor does).
using OpenMovieEncoding = MovieEncoding* (*)(const std::filesystem::path& output,
                                             const MovieWriter::Settings& settings);
inline constexpr const char* openMovieEncodingEntry = "vorlithOpenMovieEncoding";

}  // namespace vorlith::platform
