/*
 * Reduces a cover picture to five colours. `computed` samples the pixels on a coarse grid, counts
 * them in 512 colour bins and takes the mean of the fullest bin as the primary colour. The other
 * bins, followed by colours derived from the primary, are the candidates for secondary and
 * tertiary, chosen by RGB distance. The text colour is chosen last, by contrast with the primary.
 */
#include "core/nowplaying/CoverColors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <vector>

namespace vorlith {

namespace {

using Color = CoverColors::Color;

constexpr Color white{1, 1, 1};
constexpr Color black{0, 0, 0};
// How far apart, in RGB, the secondary and tertiary colours stand from the others.
constexpr double minimumDistance = 0.3;
// WCAG's minimum contrast for body text.
constexpr double readableContrast = 4.5;
// Samples along the longer side of the picture.
constexpr std::int64_t samplesPerSide = 64;

// Undoes the gamma encoding of one channel in 0 ... 1; 0.5 gives about 0.214.
double linearised(double channel) {
    return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double distance(Color first, Color second) {
    const double red = first.red - second.red;
    const double green = first.green - second.green;
    const double blue = first.blue - second.blue;
    return std::sqrt(red * red + green * green + blue * blue);
}

// Sums of the channels in 0 ... 1; divided by `count` they give the mean colour of the bin's
// samples.
struct Bin {
    std::int64_t count = 0;
    double red = 0;
    double green = 0;
    double blue = 0;
};

}  // namespace

const CoverColors CoverColors::none{black, black, black, white, white};

double CoverColors::luminance(Color color) {
    return 0.2126 * linearised(color.red) + 0.7152 * linearised(color.green) + 0.0722 * linearised(color.blue);
}

// Taking the larger luminance on top makes the order of the arguments irrelevant, and 0.05 keeps
// the divisor above zero for black.
double CoverColors::contrast(Color first, Color second) {
    const double a = luminance(first);
    const double b = luminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

CoverColors CoverColors::computed(std::span<const std::uint8_t> rgba, std::int64_t width, std::int64_t height) {
    // Must come first: the check below casts the sides to unsigned and divides by the height.
    if (width <= 0 || height <= 0) return none;
    // Compared by division, so that no product of the sides can overflow.
    if (static_cast<std::uint64_t>(width) > rgba.size() / 4 / static_cast<std::uint64_t>(height)) return none;

    std::array<Bin, 512> bins{};
    const std::int64_t longer = std::max(width, height);
    // Rounded up, so the longer side gets at most 64 samples: 600 pixels give step 10 and start 5,
    // which is 60 samples.
    const std::int64_t step = (longer + samplesPerSide - 1) / samplesPerSide;
    const std::int64_t start = step / 2;
    bool any = false;
    for (std::int64_t y = start; y < height; y += step) {
        for (std::int64_t x = start; x < width; x += step) {
            const std::uint8_t* pixel = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            const unsigned alpha = pixel[3];
            // Also keeps the division by alpha below away from zero.
            if (alpha < 128) continue;
            unsigned channels[3];
            // Undoes the premultiplication: 100 at alpha 200 becomes 127. The clamp keeps the
            // result within 255, and so the bin index within the array.
            for (int index = 0; index < 3; ++index)
                channels[index] = std::min<unsigned>(pixel[index], alpha) * 255u / alpha;
            // Eight levels per channel, red weighing most: (127, 63, 0) falls into 3 * 64 + 1 * 8
            // + 0 = 200.
            Bin& bin = bins[(channels[0] / 32) * 64 + (channels[1] / 32) * 8 + channels[2] / 32];
            ++bin.count;
            bin.red += channels[0] / 255.0;
            bin.green += channels[1] / 255.0;
            bin.blue += channels[2] / 255.0;
            any = true;
        }
    }
    // From here on at least one bin is filled, so `candidates.front()` exists.
    if (!any) return none;

    std::vector<std::size_t> order;
    for (std::size_t index = 0; index < bins.size(); ++index)
        if (bins[index].count > 0) order.push_back(index);
    // Stable, so equal counts keep bin order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return bins[a].count > bins[b].count; });
    std::vector<Color> candidates;
    for (std::size_t index : order) {
        const Bin& bin = bins[index];
        const auto count = static_cast<double>(bin.count);
        candidates.push_back({bin.red / count, bin.green / count, bin.blue / count});
    }
    const Color primary = candidates.front();
    candidates.erase(candidates.begin());
    // A tint and a shade of the primary, then white and black. They stand after the picture's own
    // colours, so they are used only when none of those is far enough away.
    candidates.push_back({(primary.red + 1) / 2, (primary.green + 1) / 2, (primary.blue + 1) / 2});
    candidates.push_back({primary.red / 2, primary.green / 2, primary.blue / 2});
    candidates.push_back(white);
    candidates.push_back(black);

    // The loop finds a candidate for any primary: white and black are 1.73 apart, so one of them
    // is at least 0.86 away from it.
    Color secondary = white;
    for (const Color& candidate : candidates) {
        if (distance(candidate, primary) >= minimumDistance) {
            secondary = candidate;
            break;
        }
    }
    Color tertiary = black;
    for (const Color& candidate : candidates) {
        if (distance(candidate, primary) >= minimumDistance && distance(candidate, secondary) >= minimumDistance) {
            tertiary = candidate;
            break;
        }
    }
    // The contrasts with white and with black multiply to 21, so the larger is at least 4.58 and
    // this fallback is readable on any primary.
    const Color highContrast = contrast(primary, white) >= contrast(primary, black) ? white : black;
    Color text = highContrast;
    if (contrast(primary, secondary) >= readableContrast)
        text = secondary;
    else if (contrast(primary, tertiary) >= readableContrast)
        text = tertiary;
    return {primary, secondary, tertiary, text, highContrast};
}

}  // namespace vorlith
