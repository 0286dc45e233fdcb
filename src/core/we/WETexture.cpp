/*
 * Builds a texture's content from the file bytes: an MP4 copy for a video, otherwise one picture
 * cut to its frame or image size. The constructor passes a single reader through the header, the
 * images and, for a sprite sheet, the first frame; each step starts where the one before stopped,
 * so their order is fixed. The chosen mip is then decoded and handed to crop, whose result is
 * stored.
 */
#include "core/we/WETexture.h"

#include "core/we/WEBinaryReader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace vorlith {
namespace {

using platform::RgbaImage;

std::string rectText(const Rect& rect) {
    return "(" + WEFormatText::real(rect.x) + ", " + WEFormatText::real(rect.y) + ", " +
           WEFormatText::real(rect.width) + ", " + WEFormatText::real(rect.height) + ")";
}

[[noreturn]] void throwCropOutside(const Rect& rect, const RgbaImage& picture) {
    throw WEFormatError("crop " + rectText(rect) + " is outside the " + WEFormatText::integer(picture.width()) +
                        "\u00D7" + WEFormatText::integer(picture.height()) + " image");
}

}  // namespace

WETexture::WETexture(std::span<const std::uint8_t> data, const Spend& spend) {
    WEBinaryReader reader(data);
    const Header header = readHeader(reader);
    const FirstMips first = readImages(reader);

    if (first.imageFormat == videoImageFormat || (header.flags & videoFlag) != 0) {
        const Payload video = payload(first.mips.front());
        if (!isMp4(video.bytes())) throw WEFormatError("video texture isn't MP4 data");
        content_ = Video{std::vector<std::uint8_t>(video.bytes().begin(), video.bytes().end())};
        return;
    }

    Mip mip = first.mips.front();
    std::optional<Rect> cropRect;
    // The first frame of a sprite sheet may lie in an image other than the first, so both mip and
    // rectangle are replaced. frame.image must be a valid index into first.mips.
    if ((header.flags & spriteSheetFlag) != 0) {
        const FirstFrame frame = readFirstFrame(reader, static_cast<std::int64_t>(first.mips.size()));
        mip = first.mips[static_cast<std::size_t>(frame.image)];
        cropRect = frame.rect;
    } else if (header.imageWidth > 0 && header.imageHeight > 0) {
        // A decoded picture larger than the header's size is cut down: 512×512 with a header of
        // 500×300 ends as 500×300. Without a positive size the picture stays whole.
        cropRect = Rect{0, 0, static_cast<double>(header.imageWidth), static_cast<double>(header.imageHeight)};
    }

    RgbaImage picture = first.imageFormat == rawImageFormat ? rawImage(mip, header.format, spend)
                                                            : embeddedImage(payload(mip).bytes(), spend);
    content_ = crop(std::move(picture), cropRect);
}

RgbaImage WETexture::crop(RgbaImage picture, std::optional<Rect> rect) {
    if (!rect) return picture;
    const auto width = static_cast<double>(picture.width());
    const auto height = static_cast<double>(picture.height());
    const double left = std::max(rect->x, 0.0);
    const double top = std::max(rect->y, 0.0);
    const double right = std::min(rect->x + rect->width, width);
    const double bottom = std::min(rect->y + rect->height, height);
    // Rectangles that only touch have right == left or bottom == top and pass here; the zero-size
    // check below refuses them with their real position.
    if (right < left || bottom < top) {
        // The intersection of rectangles that miss each other is the null rectangle.
        constexpr double infinity = std::numeric_limits<double>::infinity();
        throwCropOutside(Rect{infinity, infinity, 0, 0}, picture);
    }
    const Rect intersection{left, top, right - left, bottom - top};
    if (intersection == Rect{0, 0, width, height}) return picture;
    if (intersection.width == 0 || intersection.height == 0) throwCropOutside(intersection, picture);
    // The smallest whole-pixel rectangle holding the intersection.
    const auto x = static_cast<std::int64_t>(std::floor(left));
    const auto y = static_cast<std::int64_t>(std::floor(top));
    // The end is rounded up before the start is taken off: an extent from 1.5 to 3.2 covers pixels
    // 1 to 3, so the width is 4 - 1 = 3. Rounding the width 1.7 up would give 2 and lose a pixel.
    const auto cropWidth = static_cast<std::int64_t>(std::ceil(right)) - x;
    const auto cropHeight = static_cast<std::int64_t>(std::ceil(bottom)) - y;
    auto cropped = picture.cropped(x, y, cropWidth, cropHeight);
    if (!cropped) throwCropOutside(intersection, picture);
    return std::move(*cropped);
}

}  // namespace vorlith
