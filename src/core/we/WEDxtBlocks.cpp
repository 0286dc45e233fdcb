// DXT1, DXT3 and DXT5 (BC1, BC2, BC3) block decoding with integer arithmetic, so every
// platform gives the same bytes.

#include "core/we/WEFormatError.h"
#include "core/we/WETexture.h"

#include <array>
#include <cassert>

namespace vorlith {
namespace {

struct Colour {
    std::uint8_t r, g, b, a;
};

// Assembled byte by byte, so the result depends neither on the host's byte order nor on the
// alignment of `p`.
std::uint32_t u16At(const std::uint8_t* p) { return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8); }

std::uint32_t u32At(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

std::uint64_t u64At(const std::uint8_t* p) { return std::uint64_t{u32At(p)} | (std::uint64_t{u32At(p + 4)} << 32); }

// Widens 5 and 6 bits to 8 by repeating the top bits at the bottom, so that full scale stays full
// scale: 31 gives 248 + 7 = 255 and 63 gives 252 + 3 = 255.
Colour expand565(std::uint32_t c) {
    const std::uint32_t r5 = (c >> 11) & 31, g6 = (c >> 5) & 63, b5 = c & 31;
    return {static_cast<std::uint8_t>(r5 * 8 + r5 / 4), static_cast<std::uint8_t>(g6 * 4 + g6 / 16),
            static_cast<std::uint8_t>(b5 * 8 + b5 / 4), 255};
}

// The callers pass weights that add up to `divisor` and a `round` below it, so the result stays
// within 0...255 and the cast loses nothing.
std::uint8_t mix(unsigned wa, unsigned a, unsigned wb, unsigned b, unsigned round, unsigned divisor) {
    return static_cast<std::uint8_t>((wa * a + wb * b + round) / divisor);
}

// The order of the two raw 565 values selects the mode: c0 > c1 gives two blends at thirds,
// otherwise one midpoint and a transparent black. With `fourColourAlways` the order is ignored, as
// DXT3 and DXT5 carry alpha separately.
std::array<Colour, 4> palette(const std::uint8_t* colourPart, bool fourColourAlways) {
    const std::uint32_t c0 = u16At(colourPart), c1 = u16At(colourPart + 2);
    const Colour a = expand565(c0), b = expand565(c1);
    std::array<Colour, 4> colours{a, b, {}, {}};
    if (fourColourAlways || c0 > c1) {
        colours[2] = {mix(2, a.r, 1, b.r, 1, 3), mix(2, a.g, 1, b.g, 1, 3), mix(2, a.b, 1, b.b, 1, 3), 255};
        colours[3] = {mix(1, a.r, 2, b.r, 1, 3), mix(1, a.g, 2, b.g, 1, 3), mix(1, a.b, 2, b.b, 1, 3), 255};
    } else {
        colours[2] = {mix(1, a.r, 1, b.r, 0, 2), mix(1, a.g, 1, b.g, 0, 2), mix(1, a.b, 1, b.b, 0, 2), 255};
        colours[3] = {0, 0, 0, 0};
    }
    return colours;
}

// The order of the end points selects the mode here too. For 255 and 0, entry 2 is (6 * 255 + 3) /
// 7 = 219 and entry 7 is 36. For 0 and 255 there are just four blends, entry 2 being (255 + 2) / 5
// = 51, and the last two entries are fixed at 0 and 255.
std::array<std::uint8_t, 8> alphaTable(unsigned a0, unsigned a1) {
    std::array<std::uint8_t, 8> table{static_cast<std::uint8_t>(a0), static_cast<std::uint8_t>(a1)};
    if (a0 > a1) {
        for (unsigned i = 2; i < 8; ++i) table[i] = mix(8 - i, a0, i - 1, a1, 3, 7);
    } else {
        for (unsigned i = 2; i < 6; ++i) table[i] = mix(6 - i, a0, i - 1, a1, 2, 5);
        table[6] = 0;
        table[7] = 255;
    }
    return table;
}

}  // namespace

// Writes tightly packed RGBA rows, four bytes a pixel. The sizes are preconditions checked by
// assertions alone, so a build without assertions relies on the caller for them.
void WETexture::decodeBlocks(std::span<const std::uint8_t> blocks, std::int64_t width, std::int64_t height,
                             std::int64_t format, std::span<std::uint8_t> out) {
    assert(format == dxt1 || format == dxt3 || format == dxt5);
    assert(static_cast<std::int64_t>(blocks.size()) >= rawSize(format, width, height).value_or(0));
    assert(static_cast<std::int64_t>(out.size()) >= width * height * 4);
    const std::size_t blockBytes = format == dxt1 ? 8 : 16;
    // Rounded up, since a partly covered block is still stored whole: a width of 5 needs 2
    // columns.
    const std::int64_t columns = (width + 3) / 4;
    const std::int64_t rows = (height + 3) / 4;
    for (std::int64_t blockRow = 0; blockRow < rows; ++blockRow) {
        for (std::int64_t blockColumn = 0; blockColumn < columns; ++blockColumn) {
            const std::uint8_t* block =
                blocks.data() + static_cast<std::size_t>(blockRow * columns + blockColumn) * blockBytes;
            // The colour half is the last 8 bytes: the whole block for DXT1, the second half for
            // the others, whose alpha comes first.
            const std::uint8_t* colourPart = block + blockBytes - 8;
            const auto colours = palette(colourPart, format != dxt1);
            const std::uint32_t indices = u32At(colourPart + 4);
            const std::uint64_t alphaBits = format == dxt1 ? 0 : u64At(block);
            const auto alphas = format == dxt5 ? alphaTable(block[0], block[1]) : std::array<std::uint8_t, 8>{};
            for (int k = 0; k < 4; ++k) {
                const std::int64_t y = blockRow * 4 + k;
                // Pixels of an edge block that lie beyond the image are skipped; writing them
                // would spill into the next row or past the end of the output.
                if (y >= height) break;
                for (int l = 0; l < 4; ++l) {
                    const std::int64_t x = blockColumn * 4 + l;
                    if (x >= width) break;
                    // Two bits per pixel, row by row from the lowest bit: row 1, column 2 sits at
                    // bit 12.
                    Colour colour = colours[(indices >> (8 * k + 2 * l)) & 3];
                    if (format == dxt3) {
                        // Multiplying by 17 spreads 4 bits over the full range, 15 becoming 255.
                        colour.a = static_cast<std::uint8_t>(((alphaBits >> (16 * k + 4 * l)) & 15) * 17);
                    } else if (format == dxt5) {
                        // The first 16 bits hold the two end points, so the 3-bit indices start at
                        // bit 16; the last pixel's is at 16 + 36 + 9 = 61 and ends exactly at bit
                        // 64.
                        colour.a = alphas[(alphaBits >> (16 + 12 * k + 3 * l)) & 7];
                    }
                    std::uint8_t* pixel = out.data() + static_cast<std::size_t>(y * width + x) * 4;
                    pixel[0] = colour.r;
                    pixel[1] = colour.g;
                    pixel[2] = colour.b;
                    pixel[3] = colour.a;
                }
            }
        }
    }
}

}  // namespace vorlith
