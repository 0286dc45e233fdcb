/*
 * Passes movie writing on to an encoding that the codecs module opens through an entry looked up
 * by name.
 */
#include "platform/movie/MovieWriter.h"

#include "platform/codecs/CodecsModule.h"
#include "platform/movie/MovieEncoding.h"

namespace vorlith::platform {

MovieWriter::MovieWriter(const std::filesystem::path& output, const Settings& settings) {
    OpenMovieEncoding open = nullptr;
    try {
        open = reinterpret_cast<OpenMovieEncoding>(codecsModuleEntry(openMovieEncodingEntry));
    } catch (const CodecsUnavailable& error) {
        // Callers then catch one error type, whether the module or the encoding fails.
        throw MovieWriteError(error.what());
    }
    // `encoding_` takes ownership of the object the entry allocated.
    encoding_.reset(open(output, settings));
}

MovieWriter::~MovieWriter() = default;

void MovieWriter::append(const RgbaImage& frame, std::int64_t time, std::int64_t duration) {
    encoding_->append(frame, time, duration);
}

void MovieWriter::finish() { encoding_->finish(); }

}  // namespace vorlith::platform
