#include "extension/Stills.h"

#include "platform/files/AtomicFile.h"
#include "platform/image/ImageDecoding.h"
#include "platform/image/JpegEncoder.h"
#include "platform/image/RGBABitmap.h"

#include <algorithm>
#include <cmath>

namespace vorlith::Stills {
namespace {

// The size that fits `width` × `height` into a longer side of `side`, keeping the aspect.
std::pair<std::int64_t, std::int64_t> fitted(std::int64_t width, std::int64_t height, std::int64_t side) {
    const double factor = static_cast<double>(side) / static_cast<double>(std::max(width, height));
    return {std::max<std::int64_t>(1, std::llround(static_cast<double>(width) * factor)),
            std::max<std::int64_t>(1, std::llround(static_cast<double>(height) * factor))};
}

// The still scaled down to `side` and turned upright; nothing when it cannot be read.
std::optional<platform::RgbaImage> scaledStill(const std::filesystem::path& path, std::int64_t side) {
    std::optional<platform::ImageDecoding::Decoded> decoded;
    try {
        // Reduced while decoding only as far as a side of `side` still covers.
        decoded = platform::ImageDecoding::image(path, {platform::ImageDecoding::Size::Case::covering, side, side});
    } catch (const std::exception&) {
        return std::nullopt;
    }
    auto bitmap = platform::RGBABitmap::from(std::move(decoded->image));
    if (!bitmap) return std::nullopt;
    if (side > 0 && std::max(bitmap->width(), bitmap->height()) > side) {
        auto [width, height] = fitted(bitmap->width(), bitmap->height(), side);
        // A file turned by 90° stores the picture's sides swapped; the fit is of the upright picture.
        auto scaled = bitmap->scaled(width, height);
        if (!scaled) return std::nullopt;
        auto upright = scaled->oriented(static_cast<int>(decoded->orientation));
        if (!upright) return std::nullopt;
        return std::move(*upright).take();
    }
    return std::move(*bitmap).take();
}

}  // namespace

std::shared_ptr<const platform::RgbaImage> decode(const std::filesystem::path& path, std::int64_t maxPixels) {
    std::optional<platform::RgbaImage> image;
    if (maxPixels > 0) {
        image = scaledStill(path, maxPixels);
    } else {
        try {
            // A request as large as any picture read keeps the decoder from reducing it.
            const auto whole = platform::ImageDecoding::maximumSide;
            image = platform::ImageDecoding::image(path, {platform::ImageDecoding::Size::Case::covering, whole, whole})
                        .image;
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    if (!image) return nullptr;
    return std::make_shared<const platform::RgbaImage>(std::move(*image).premultiplied());
}

bool writeThumbnail(const std::optional<std::filesystem::path>& still, const std::filesystem::path& destination) {
    std::optional<platform::RgbaImage> picture;
    if (still) {
        picture = scaledStill(*still, thumbnailSide);
    } else {
        picture = platform::RgbaImage::create(placeholderWidth, placeholderHeight);
        // Grey 0.15, opaque.
        if (picture)
            for (std::size_t index = 0; index < picture->pixels().size(); index += 4) {
                std::fill_n(&picture->pixels()[index], 3, std::uint8_t{38});
                picture->pixels()[index + 3] = 255;
            }
    }
    if (!picture) return false;
    try {
        platform::writeFileAtomically(destination, platform::JpegEncoder::encode(*picture, thumbnailQuality));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace vorlith::Stills
