/*
 * Works out the rectangle a video occupies on a surface and how it is fitted there. Three modes
 * use the whole surface and leave the fitting to the gravity; only center computes a rectangle.
 */
#include "lockscreen/LockScreenVideoLayout.h"

#include <cmath>

namespace vorlith::LockScreenVideoLayout {

Placement frame(Size videoPixels, Size surface, double scale, LockScreenManifest::ScaleMode mode) {
    const Rect whole{0, 0, surface.width, surface.height};
    switch (mode) {
        case LockScreenManifest::ScaleMode::fill: return {whole, Gravity::aspectFill};
        case LockScreenManifest::ScaleMode::fit: return {whole, Gravity::aspect};
        case LockScreenManifest::ScaleMode::stretch: return {whole, Gravity::stretch};
        case LockScreenManifest::ScaleMode::center: break;
    }
    // The negated form also catches NaN, for which every comparison is false. It keeps the
    // divisions below from using a zero scale.
    if (!(videoPixels.width > 0 && videoPixels.height > 0 && scale > 0)) return {whole, Gravity::aspect};
    const Size natural{videoPixels.width / scale, videoPixels.height / scale};
    // A 1920 by 1080 video at scale 2 measures 960 by 540; on a 1441 by 900 surface it starts at x
    // 240, rounded down from 240.5, and y 180. A video larger than the surface gets a negative
    // origin and overhangs both sides.
    const Rect centred{std::floor((surface.width - natural.width) * 0.5),
                       std::floor((surface.height - natural.height) * 0.5), natural.width, natural.height};
    // The frame already has the video's proportions.
    return {centred, Gravity::stretch};
}

}  // namespace vorlith::LockScreenVideoLayout
