/*
 * Decodes a still picture on a worker at the size the view needs and shows it in a layer of the
 * host view. Each layout places the layer, then compares the needed size with the last request and
 * queues a decode if that no longer suffices. The result returns through the scheduler, must match
 * the current generation, and answers the captures that waited for it. Later captures take the
 * layer's picture, or go to a worker when pixels must be turned or read again.
 */
#include "app/desktop/ImageRenderer.h"

#include "app/desktop/DesktopWindow.h"
#include "platform/image/RGBABitmap.h"

#include <cmath>
#include <exception>
#include <string>

namespace vorlith {

std::shared_ptr<ImageRenderer> ImageRenderer::make(std::filesystem::path file, double displayWidth,
                                                   double displayHeight, double backingScale, Services services) {
    std::shared_ptr<ImageRenderer> renderer(
        new ImageRenderer(std::move(file), displayWidth, displayHeight, backingScale, services));
    // The renderer owns the view and the view holds this callback, so a strong capture would keep
    // both alive.
    std::weak_ptr<ImageRenderer> weak = renderer;
    renderer->hostView_->onLayout = [weak] {
        if (const auto self = weak.lock()) {
            self->layout();
            self->decodeIfNeeded();
        }
    };
    // Not done in the constructor: weak_from_this() is empty until a shared_ptr owns the object,
    // and the result would be dropped.
    renderer->decodeIfNeeded();
    return renderer;
}

ImageRenderer::ImageRenderer(std::filesystem::path file, double displayWidth, double displayHeight, double backingScale,
                             Services services)
    : file_(std::move(file)),
      services_(services),
      hostView_(std::make_shared<RendererHostView>(backingScale)),
      imageLayer_(std::make_shared<platform::Layer>()),
      displayWidth_(displayWidth),
      displayHeight_(displayHeight),
      frameRequests_(services.scheduler) {
    imageLayer_->masksToBounds = true;
    // The file can be decoded again for a capture, so the screen keeps the one copy.
    imageLayer_->contentsOnScreenOnly = true;
    hostView_->layer()->sublayers.push_back(imageLayer_);
}

ImageRenderer::~ImageRenderer() { tearDown(); }

void ImageRenderer::layout() {
    hostView_->layoutContentsLayer(*imageLayer_, scaleMode_, static_cast<int>(orientation_));
}

// Counts pixels, rounded up so the picture does not fall a fraction short: 100.5 points at scale
// 1.5 make 150.75 and ask for 151. A view with an empty side uses the display's size instead.
platform::ImageDecoding::Size ImageRenderer::neededSize() const {
    double width = hostView_->width();
    double height = hostView_->height();
    if (width <= 0 || height <= 0) {
        width = displayWidth_;
        height = displayHeight_;
    }
    const double scale = hostView_->window() ? hostView_->window()->backingScale() : hostView_->fallbackScale();
    using Size = platform::ImageDecoding::Size;
    return Size{scaleMode_ == ScaleMode::center ? Size::Case::center : Size::Case::covering,
                static_cast<std::int64_t>(std::ceil(width * scale)),
                static_cast<std::int64_t>(std::ceil(height * scale))};
}

void ImageRenderer::decodeIfNeeded() {
    if (tornDown_) return;
    const auto needed = neededSize();
    // A shrinking view keeps the bigger picture; only growth or a change between center
    // and the other modes needs new pixels.
    if (decodedSize_ && decodedSize_->kind == needed.kind && decodedSize_->width >= needed.width &&
        decodedSize_->height >= needed.height) {
        // Each side counts: after a request for 10 × 10, a need of 5 × 8 stops here, while 20 × 10
        // decodes again.
        return;
    }
    decodedSize_ = needed;
    const std::uint64_t generation = ++loadGeneration_;
    loading_ = true;
    std::weak_ptr<ImageRenderer> weak = weak_from_this();
    platform::runInBackground(
        services_.workers, services_.scheduler, platform::TaskPriority::userInitiated,
        [file = file_, needed] { return platform::ImageDecoding::image(file, needed); },
        [weak, generation, needed](platform::BackgroundResult<platform::ImageDecoding::Decoded>& result) {
            const auto self = weak.lock();
            // An outdated result must leave loading_ and the waiting captures alone, because they
            // now belong to the newer decode.
            if (!self || self->tornDown_ || generation != self->loadGeneration_) return;
            self->loading_ = false;
            if (result.hasValue()) {
                auto& decoded = result.value();
                self->shownSize_ = needed;
                self->orientation_ = decoded.orientation;
                self->imageLayer_->contents = std::make_shared<const platform::RgbaImage>(std::move(decoded.image));
                if (self->hostView_->onLayout) self->hostView_->onLayout();
                self->hostView_->setNeedsDisplay();
            } else {
                // The failed request stays recorded, so the same size is not tried again.
                std::string reason = "unknown failure";
                try {
                    std::rethrow_exception(result.error());
                } catch (const std::exception& error) {
                    reason = error.what();
                } catch (...) {
                }
                rendererLog().error("Could not decode image {}: {}", self->file_, reason);
            }
            // If this decode failed but an earlier one was shown, shownSize_ is still set and the
            // captures get the layer's contents.
            self->frameRequests_.resolveAll(self->shownSize_ ? self->imageLayer_->contents : nullptr);
        });
}

// The layout callback both places the layer again and checks whether the mode needs other pixels.
// After teardown only the mode is stored.
void ImageRenderer::setScaleMode(ScaleMode mode) {
    scaleMode_ = mode;
    if (hostView_->onLayout) hostView_->onLayout();
}

void ImageRenderer::captureFrame(FrameCompletion completion) {
    if (tornDown_) return completion(nullptr);
    if (loading_) return frameRequests_.wait(std::move(completion));
    if (!shownSize_) return completion(nullptr);
    const auto shown = imageLayer_->contents;
    if (shown && orientation_ == 1) return completion(shown);
    // Captures are upright; the screen turns the layer instead. Once the screen holds the only
    // copy of the pixels, the file is decoded again as it was for the screen.
    platform::runInBackground(
        services_.workers, services_.scheduler, platform::TaskPriority::userInitiated,
        [image = shown, file = file_, size = *shownSize_, orientation = orientation_]() mutable -> FrameImage {
            // Uses only its own copies, so the renderer can be torn down or destroyed while this
            // runs on a worker.
            if (!image) {
                auto decoded = platform::ImageDecoding::image(file, size);
                image = std::make_shared<const platform::RgbaImage>(std::move(decoded.image));
                orientation = decoded.orientation;
            }
            if (orientation == 1) return image;
            const auto bitmap = platform::RGBABitmap::from(*image);
            if (!bitmap) return nullptr;
            // EXIF orientations run from 1 to 8. The cap at 9 keeps a huge unsigned value from
            // turning negative in the cast to int.
            auto upright = bitmap->oriented(static_cast<int>(std::min<std::uint32_t>(orientation, 9)));
            if (!upright) return nullptr;
            return std::make_shared<const platform::RgbaImage>(std::move(*upright).take());
        },
        [completion = std::move(completion)](platform::BackgroundResult<FrameImage>& result) {
            completion(result.hasValue() ? result.value() : nullptr);
        });
}

// Does nothing the second time, as the destructor calls it too. The flag is set before the
// captures are resolved, so a completion that asks for another capture gets null at once instead
// of waiting.
void ImageRenderer::tearDown() {
    if (tornDown_) return;
    tornDown_ = true;
    ++loadGeneration_;
    loading_ = false;
    imageLayer_->contents = nullptr;
    imageLayer_->paintedContents.reset();
    shownSize_.reset();
    frameRequests_.resolveAll(nullptr);
    hostView_->onLayout = nullptr;
}

}  // namespace vorlith
