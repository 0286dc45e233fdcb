/*
 * Judges from an image's size and frame count whether it is heavy enough to convert, and turns an
 * animation into a video one frame at a time. `convert` guards `convertFrames`, which decodes the
 * first frame and gathers the delays, because both are needed to set up the writer. A single loop
 * then decodes, appends, reports and looks for cancellation, with `time` carrying the start of the
 * next frame. Failures leave as exceptions, and `convert` deletes the output before passing them
 * on.
 */
#include "core/import/GIFVideoConverter.h"

#include "core/import/FFmpegCommand.h"
#include "platform/base/Error.h"
#include "platform/files/AtomicFile.h"
#include "platform/i18n/Localization.h"
#include "platform/image/AnimatedImage.h"
#include "platform/image/ImageHeaderReader.h"
#include "platform/movie/MovieWriter.h"
#include "platform/process/CancellationError.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

namespace vorlith {

namespace {

std::string unreadableText() { return tr("无法读取此动图"); }

// A null flag means that the caller offers no way to cancel.
void checkCancelled(const std::atomic<bool>* cancelled) {
    if (cancelled && cancelled->load(std::memory_order_relaxed)) throw platform::CancellationError();
}

ConversionError writeFailure(const std::string& detail) {
    return ConversionError(tr("转换为视频失败：%@", detail.empty() ? tr("无法写入视频") : detail));
}

void convertFrames(const std::filesystem::path& source, const std::filesystem::path& output,
                   const GIFVideoConverter::Progress& progress, const std::atomic<bool>* cancelled) {
    std::unique_ptr<platform::AnimatedImage> animation;
    try {
        animation = platform::AnimatedImage::open(platform::readFile(source, GIFVideoConverter::maximumFileBytes));
    } catch (const Error&) {
        throw ConversionError(unreadableText());
    }
    // Frame 0 is decoded before the writer exists, since its size is the canvas size and an
    // unreadable picture then fails before any encoding is set up.
    auto decoded = animation->decodeFrame(0);
    if (!decoded) throw ConversionError(unreadableText());
    const auto frameCount = animation->frameCount();
    std::vector<double> delays;
    delays.reserve(frameCount);
    double total = 0;
    // Summed up front because the average rate, and with it the bit rate, must be known when the
    // writer is built.
    for (std::size_t index = 0; index < frameCount; ++index) {
        delays.push_back(platform::AnimatedImage::frameDelay(&animation->properties(index)));
        total += delays.back();
    }
    const auto canvasWidth = decoded->width();
    const auto canvasHeight = decoded->height();
    if (canvasWidth < 2 || canvasHeight < 2) throw ConversionError(unreadableText());

    platform::MovieWriter::Settings settings;
    // Tiny animations are padded with black up to the encoder's smallest picture.
    settings.width = std::max(canvasWidth / 2 * 2, platform::MovieWriter::minimumSide);
    settings.height = std::max(canvasHeight / 2 * 2, platform::MovieWriter::minimumSide);
    settings.timeScale = GIFVideoConverter::timeScale;
    // The average rate: 50 frames over 5 seconds give 10. With a total of zero there is nothing to
    // divide by, so 30 is used. Frame times do not depend on it.
    settings.frameRate = total > 0 ? static_cast<double>(frameCount) / total : 30;
    settings.bitRate = FFmpegCommand::videoBitrate(settings.width, settings.height, settings.frameRate);
    // The writer's own creation error goes out unchanged.
    platform::MovieWriter writer(output, settings);

    checkCancelled(cancelled);
    std::int64_t time = 0;
    const auto premultiplied = [](platform::RgbaImage&& image) {
        return image.alpha() == platform::RgbaImage::Alpha::premultiplied ? std::move(image)
                                                                          : std::move(image).premultiplied();
    };
    platform::RgbaImage current = premultiplied(std::move(*decoded));
    decoded.reset();
    const auto count = static_cast<std::int64_t>(frameCount);
    for (std::int64_t index = 0; index < count; ++index) {
        if (index > 0) {
            // A frame that does not decode shows the one before it for its own delay.
            if (auto next = animation->decodeFrame(static_cast<std::size_t>(index))) {
                current = premultiplied(std::move(*next));
            }
        }
        // Delays are rounded one by one and the rounded values added up, so a frame starts exactly
        // where the one before it ends: 0.07 s and 0.1 s give the starts 0, 420 and 1020.
        const auto duration = GIFVideoConverter::presentationUnits(delays[static_cast<std::size_t>(index)]);
        try {
            writer.append(current, time, duration);
        } catch (const platform::MovieWriteError& error) {
            throw writeFailure(error.what());
        }
        time += duration;
        // Compares the whole percentages before and after this frame. Of 250 frames the first two
        // stay at 0 and the third reaches 300 / 250 = 1, so the first report is 0.012.
        if ((100 * (index + 1)) / count != (100 * index) / count && progress) {
            progress(static_cast<double>(index + 1) / static_cast<double>(count));
        }
        if (index + 1 < count) checkCancelled(cancelled);
    }
    try {
        writer.finish();
    } catch (const platform::MovieWriteError& error) {
        throw writeFailure(error.what());
    }
    // A request made during the last frame or `finish` still counts, and the completed file is
    // discarded.
    checkCancelled(cancelled);
}

}  // namespace

bool GIFVideoConverter::shouldConvert(const std::filesystem::path& url) {
    try {
        // The header reader counts frames by walking the file's blocks, never decoding.
        const auto header = platform::ImageHeaderReader::readFile(url);
        return shouldConvert(header.width, header.height, header.frameCount);
    } catch (const Error&) {
        return false;
    }
}

bool GIFVideoConverter::shouldConvert(std::int64_t width, std::int64_t height, std::int64_t frameCount) {
    // Rejecting zero here also keeps the division below from dividing by zero.
    if (width <= 0 || height <= 0 || frameCount < 2) return false;
    std::int64_t bytes = 4;
    for (std::int64_t factor : {width, height, frameCount}) {
        // Tested by division before multiplying, so the product cannot overflow. Returning early
        // is right because the remaining factors are at least 1 and cannot shrink it.
        if (bytes > std::numeric_limits<std::int64_t>::max() / factor) return true;
        bytes *= factor;
    }
    return bytes >= conversionThreshold;
}

std::int64_t GIFVideoConverter::presentationUnits(double seconds) {
    // Delays have no upper bound in the files; a day per frame is already absurd.
    const double units = std::round(std::clamp(seconds, 0.0, 86400.0) * timeScale);
    return static_cast<std::int64_t>(units);
}

void GIFVideoConverter::convert(const std::filesystem::path& source, const std::filesystem::path& output,
                                const Progress& progress, const std::atomic<bool>* cancelled) {
    try {
        convertFrames(source, output, progress, cancelled);
    } catch (...) {
        // A failed removal must not replace the exception under way. The writer is already
        // destroyed here, as it lived inside `convertFrames`.
        std::error_code ignored;
        std::filesystem::remove(output, ignored);
        throw;
    }
}

}  // namespace vorlith
