/*
 * Turns a preview picture, a still, a video frame or a web snapshot into a JPEG thumbnail. The
 * preview is tried first and the item's entry second; both ways end in the same scaling and
 * writing code. File reading, decoding and encoding run on the workers, and each completion starts
 * the next stage or reports the result. Failures travel as an empty picture or false rather than
 * as exceptions, so the caller's callback gets a plain yes or no.
 */
#include "core/import/ThumbnailGenerator.h"

#include "platform/base/Error.h"
#include "platform/files/AtomicFile.h"
#include "platform/image/AnimatedImage.h"
#include "platform/image/ExifOrientation.h"
#include "platform/image/ImageDecoding.h"
#include "platform/image/ImageHeaderReader.h"
#include "platform/image/JpegEncoder.h"
#include "platform/image/RGBABitmap.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

namespace vorlith {

using platform::RgbaImage;

// The scheduler and the workers are kept by reference, and completions of pending work use this
// object, so all three must outlive any thumbnail still being made.
ThumbnailGenerator::ThumbnailGenerator(platform::Scheduler& scheduler, platform::Workers& workers,
                                       VideoFrameSource videoFrame, WebSnapshotSource webSnapshot)
    : scheduler_(scheduler),
      workers_(workers),
      videoFrame_(std::move(videoFrame)),
      webSnapshot_(std::move(webSnapshot)) {}

// Only the width is limited: 1920 × 1080 becomes 640 × 360, while 1000 × 4000 becomes 640 × 2560.
// Very flat pictures need the lower bound: 6400 × 1 scales its height to 0.1, which rounds to 0
// and is raised to 1.
std::pair<std::int64_t, std::int64_t> ThumbnailGenerator::thumbnailSize(std::int64_t width, std::int64_t height) {
    const double scale = std::min(static_cast<double>(maximumWidth) / static_cast<double>(width), 1.0);
    const auto side = [scale](std::int64_t length) {
        return std::max<std::int64_t>(static_cast<std::int64_t>(std::round(static_cast<double>(length) * scale)), 1);
    };
    return {side(width), side(height)};
}

std::optional<RgbaImage> ThumbnailGenerator::stillImage(const std::filesystem::path& file) {
    try {
        std::error_code error;
        const auto size = std::filesystem::file_size(file, error);
        // The size is checked before anything is read, so a huge file is never loaded into memory.
        // A path whose size cannot be told ends here too.
        if (error || size > platform::ImageDecoding::maximumFileSize) return std::nullopt;
        std::ifstream stream(file, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(stream), {}};
        const auto header = platform::ImageHeaderReader::read(bytes);
        if (header.width <= 0 || header.height <= 0) return std::nullopt;
        if (header.container == platform::ImageContainer::gif || header.frameCount >= 2) {
            // An animation's thumbnail is its first frame.
            auto animation = platform::AnimatedImage::open(bytes);
            return animation ? animation->decodeFrame(0) : std::nullopt;
        }
        // The header gives the stored sides, but orientations 5 to 8 show the picture on its side,
        // so width and height swap for them. A file without the tag counts as 1, upright.
        const auto orientation = platform::ExifOrientation::readJpeg(bytes).value_or(1);
        const bool turned = orientation >= 5 && orientation <= 8;
        const auto shownWidth = turned ? header.height : header.width;
        const auto shownHeight = turned ? header.width : header.height;
        // Decoded only as large as a 640-wide thumbnail needs; the request is in the shown
        // orientation, as the decoder expects.
        platform::ImageDecoding::Size request{platform::ImageDecoding::Size::Case::covering, shownWidth, shownHeight};
        // The height is rounded up so that the request is never short of the exact ratio: 1000 ×
        // 333 asks for 640 × 214, as 213.12 rows are needed. Pictures up to 640 wide keep their
        // full size.
        if (shownWidth > maximumWidth) {
            request.width = maximumWidth;
            request.height = std::max<std::int64_t>(
                static_cast<std::int64_t>(std::ceil(static_cast<double>(shownHeight) * maximumWidth / shownWidth)), 1);
        }
        auto decoded = platform::ImageDecoding::image(bytes, request);
        auto bitmap = platform::RGBABitmap::from(std::move(decoded.image));
        if (!bitmap) return std::nullopt;
        // Turning uses the orientation the decoder reports with the picture; the value read above
        // served only to shape the request.
        auto upright = bitmap->oriented(static_cast<int>(decoded.orientation));
        if (!upright) return std::nullopt;
        return std::move(*upright).take();
    } catch (const Error&) {
        return std::nullopt;
    }
}

bool ThumbnailGenerator::writeJPEG(const RgbaImage& picture, const std::filesystem::path& destination) {
    try {
        const auto [width, height] = thumbnailSize(picture.width(), picture.height());
        auto bitmap = platform::RGBABitmap::from(picture);
        if (!bitmap) return false;
        // A picture already at its thumbnail size skips the scaling, which covers everything up to
        // 640 wide.
        auto scaled = (width == picture.width() && height == picture.height()) ? std::move(bitmap)
                                                                               : bitmap->scaled(width, height);
        if (!scaled) return false;
        const auto bytes = platform::JpegEncoder::encode(scaled->image(), jpegQuality);
        platform::writeFileAtomically(destination, bytes);
        return true;
    } catch (const Error&) {
        return false;
    }
}

std::optional<std::filesystem::path> ThumbnailGenerator::readAccessDirectory(const std::string& entry,
                                                                             const std::filesystem::path& destination) {
    // Whatever does not start with a slash is taken for a web address, which needs no folder.
    if (entry.empty() || entry.front() != '/') return std::nullopt;
    const auto folder = destination.parent_path().lexically_normal();
    const auto page = std::filesystem::path(entry).lexically_normal();
    // The closing slash makes the match end at a folder name: without it "/items/ab" would also
    // match "/items/abc/index.html". Both paths are normalised first, so
    // "/items/ab/../x/index.html" counts as outside "/items/ab".
    const auto prefix = folder.string() + "/";
    if (page.string().starts_with(prefix)) return folder;
    return page.parent_path();
}

void ThumbnailGenerator::make(const WallpaperItem& item, const std::string& entry,
                              const std::optional<std::filesystem::path>& preview,
                              const std::filesystem::path& destination, std::function<void(bool written)> done) {
    if (!preview) {
        fromEntry(item, entry, destination, std::move(done));
        return;
    }
    // The paths are copied into the task because the caller's references may be gone by the time a
    // worker runs it.
    platform::runInBackground(
        workers_, scheduler_, platform::TaskPriority::utility,
        [preview = *preview, destination] {
            const auto picture = stillImage(preview);
            return picture && writeJPEG(*picture, destination);
        },
        [this, item, entry, destination, done = std::move(done)](platform::BackgroundResult<bool>& written) mutable {
            if (written.hasValue() && written.value()) {
                done(true);
            } else {
                // Reached when the preview does not read and also when its thumbnail could not be
                // written. The callback is handed on here instead of being called, so it still
                // runs once.
                fromEntry(item, entry, destination, std::move(done));
            }
        });
}

void ThumbnailGenerator::fromEntry(const WallpaperItem& item, const std::string& entry,
                                   const std::filesystem::path& destination, std::function<void(bool)> done) {
    if (item.kind == WallpaperKind::web) {
        if (!webSnapshot_) {
            done(false);
            return;
        }
        // The snapshot is requested directly and not through a worker, because its source belongs
        // to the main thread; encoding the picture it returns is then moved to a worker.
        webSnapshot_(entry, readAccessDirectory(entry, destination),
                     [this, destination, done = std::move(done)](std::shared_ptr<const RgbaImage> picture) mutable {
                         writeInBackground(std::move(picture), destination, std::move(done));
                     });
        return;
    }
    const bool video = item.kind == WallpaperKind::video;
    // The frame source is copied into the task, so the worker does not touch this object. A video
    // with no frame source gives no picture, just like a file that does not read.
    platform::runInBackground(
        workers_, scheduler_, platform::TaskPriority::utility,
        [video, videoFrame = videoFrame_, file = std::filesystem::path(entry)]() -> std::shared_ptr<const RgbaImage> {
            auto picture = video ? (videoFrame ? videoFrame(file) : std::nullopt) : stillImage(file);
            if (!picture) return nullptr;
            return std::make_shared<const RgbaImage>(std::move(*picture));
        },
        [this, destination,
         done = std::move(done)](platform::BackgroundResult<std::shared_ptr<const RgbaImage>>& picture) mutable {
            // A task that threw is passed on as a null picture, which the next stage reports as
            // false.
            writeInBackground(picture.hasValue() ? picture.value() : nullptr, destination, std::move(done));
        });
}

// Last stage of both entry paths. A null picture is answered at once, without a worker. The shared
// pointer keeps the pixels alive until the task has encoded them.
void ThumbnailGenerator::writeInBackground(std::shared_ptr<const RgbaImage> picture,
                                           const std::filesystem::path& destination, std::function<void(bool)> done) {
    if (!picture) {
        done(false);
        return;
    }
    platform::runInBackground(
        workers_, scheduler_, platform::TaskPriority::utility,
        [picture = std::move(picture), destination] { return writeJPEG(*picture, destination); },
        [done = std::move(done)](platform::BackgroundResult<bool>& written) {
            done(written.hasValue() && written.value());
        });
}

}  // namespace vorlith
