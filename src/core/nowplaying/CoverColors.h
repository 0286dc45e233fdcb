#pragma once

#include <cstdint>
#include <span>

namespace vorlith {

// The colour scheme of a cover picture, for scenes that colour themselves after the track:
// the dominant colour, two colours that stand apart from it, a text colour readable on it,
// and white or black, whichever contrasts more. Colours are gamma-encoded like the pixels.
struct CoverColors {
    struct Color {
        double red = 0;
        double green = 0;
        double blue = 0;
        friend bool operator==(const Color&, const Color&) = default;
    };

    Color primary;
    Color secondary;
    Color tertiary;
    Color text;
    Color highContrast;

    // For a missing or unusable picture.
    static const CoverColors none;

    CoverColors() = default;
    CoverColors(Color primary, Color secondary, Color tertiary, Color text, Color highContrast)
        : primary(primary), secondary(secondary), tertiary(tertiary), text(text), highContrast(highContrast) {}

    // From premultiplied RGBA pixels in rows of `width`; never fails: unusable input (a
    // side not positive, too few bytes, nothing opaque enough) gives `none`.
    CoverColors(std::span<const std::uint8_t> rgba, std::int64_t width, std::int64_t height)
        : CoverColors(computed(rgba, width, height)) {}

    // WCAG 2.0 relative luminance and contrast ratio (1 ... 21).
    static double luminance(Color color);
    static double contrast(Color first, Color second);

    friend bool operator==(const CoverColors&, const CoverColors&) = default;

private:
    static CoverColors computed(std::span<const std::uint8_t> rgba, std::int64_t width, std::int64_t height);
};

}  // namespace vorlith
