/*
 * Turns a string and a font into positioned glyph runs and the rectangles they are drawn in.
 * layout splits the text at line feeds; shape sends each paragraph through itemise, which picks
 * fonts and directions, and then through HarfBuzz; wrap cuts the result to a width. The finished
 * lines are measured by their ink, justified if asked, and placed in a bitmap whose y runs upward.
 * The order matters: lines are dropped and the ellipsis added before measuring, and justify needs
 * the measured widths. clean is a separate step that layout does not call.
 */
#include "scene/text/WESceneTextLayout.h"

#include "platform/fonts/BidiRuns.h"

#include <hb.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorlith {

namespace {

using Glyph = WESceneTextLayout::Glyph;
using Line = WESceneTextLayout::Line;

// Decodes UTF-8 strictly. A byte that starts no valid sequence becomes one U+FFFD and decoding
// resumes at the very next byte, so a sequence cut short after E2 82 gives two replacements and
// the text after it is kept.
std::u16string utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        char32_t c = 0xFFFD;
        std::size_t length = 1;
        if (byte < 0x80) {
            c = byte;
        } else {
            std::size_t need = (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 0;
            if (need && i + need <= text.size()) {
                // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for
                // two, three or four bytes. E2 82 AC starts as 2, then becomes 0x82 and at last
                // 0x20AC.
                char32_t v = byte & (0x7F >> need);
                bool ok = true;
                for (std::size_t k = 1; k < need; ++k) {
                    auto next = static_cast<unsigned char>(text[i + k]);
                    ok = ok && (next & 0xC0) == 0x80;
                    v = (v << 6) | (next & 0x3F);
                }
                // The smallest value that needs this many bytes; anything below it is an overlong
                // form and is refused, as are surrogates and values past 0x10FFFF.
                char32_t least = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
                if (ok && v >= least && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                    c = v;
                    length = need;
                }
            }
        }
        if (c >= 0x10000) {
            // Splits the 20 bits above 0x10000 into two halves of ten: U+1F600 leaves 0xF600,
            // which gives D83D and DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += length;
    }
    return out;
}

// Decodes a code point at `i`, an unpaired surrogate as U+FFFD; `length` is its units.
char32_t codePointAt(const std::u16string& text, std::size_t i, std::size_t& length) {
    char16_t unit = text[i];
    length = 1;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        length = 2;
        return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
        return 0xFFFD;
    }
    return unit;
}

// Expects a code point from codePointAt, which has already replaced lone surrogates, so the bytes
// appended are valid UTF-8.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Halves go away from zero, whatever the current rounding mode: 2.5 gives 3 and -2.5 gives -3.
double roundAway(double v) { return std::round(v); }

// Code points that join the cluster before them: marks, joiners, variation selectors,
// emoji modifiers and tags.
bool extendsCluster(char32_t c, bool afterJoiner) {
    // Whatever follows a zero width joiner belongs to the same cluster, so an emoji sequence built
    // with joiners is not split between fonts.
    if (afterJoiner || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F3FB && c <= 0x1F3FF) ||
        (c >= 0xE0020 && c <= 0xE007F) || (c >= 0xE0100 && c <= 0xE01EF)) {
        return true;
    }
    auto category = hb_unicode_general_category(hb_unicode_funcs_get_default(), c);
    return category == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK ||
           category == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
           category == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK;
}

// Code points that need no glyph of their own to be shown by a font.
bool isIgnorable(char32_t c) {
    // Without this test, an emoji followed by U+FE0F would be refused by a font that has the emoji
    // but no glyph for the selector.
    return c == 0x200D || c == 0x200C || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0000 && c <= 0xE0FFF) || c == 9 ||
           c == 13 || c < 0x20;
}

// A stretch of the paragraph to shape in one go. Start and length count UTF-16 units, not code
// points.
struct Item {
    std::size_t start = 0;
    std::size_t length = 0;
    std::shared_ptr<const WESceneFontFile> file;
    bool rtl = false;
};

// Splits a paragraph into runs of one font and one direction, in the order they are shown:
// each cluster takes the layout font when it has every glyph, else the first cascade font
// that has them all.
std::vector<Item> itemise(const std::u16string& text, const WESceneFont& font) {
    struct Cluster {
        std::size_t start = 0;
        std::size_t end = 0;
        std::shared_ptr<const WESceneFontFile> file;
    };
    std::vector<Cluster> clusters;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        std::vector<char32_t> cluster;
        bool joiner = false;
        // Takes one code point, then goes on while the next one extends the cluster. The joiner
        // flag describes the code point just taken and so must be set before the next is tested.
        do {
            std::size_t length = 0;
            char32_t c = codePointAt(text, i, length);
            cluster.push_back(c);
            joiner = c == 0x200D;
            i += length;
            if (i >= text.size()) {
                break;
            }
            std::size_t nextLength = 0;
            if (!extendsCluster(codePointAt(text, i, nextLength), joiner)) {
                break;
            }
        } while (true);
        auto hasAll = [&](const std::shared_ptr<const WESceneFontFile>& file) {
            if (!file) {
                return false;
            }
            for (char32_t c : cluster) {
                if (!isIgnorable(c) && file->glyph(c) == 0) {
                    return false;
                }
            }
            return true;
        };
        // When no font has every glyph, the layout font stays chosen, and its glyph 0 stands in
        // for what it lacks.
        std::shared_ptr<const WESceneFontFile> chosen = font.font.file;
        if (!hasAll(chosen) && font.cascade) {
            for (const auto& candidate : *font.cascade) {
                if (hasAll(candidate)) {
                    chosen = candidate;
                    break;
                }
            }
        }
        clusters.push_back({start, i, chosen});
    }
    // Runs of one font and one embedding level, in logical order, then shown in the order
    // the bidirectional algorithm gives: digits inside right-to-left text keep their own
    // left-to-right order, and a paragraph that starts right to left reads so as a whole.
    const std::vector<std::uint8_t> levels = platform::bidiLevels(text);
    std::vector<Item> logical;
    std::vector<std::uint8_t> runLevels;
    for (const Cluster& cluster : clusters) {
        // The level of the first unit stands for the whole cluster, so a base and its marks cannot
        // land in different runs.
        const std::uint8_t level = levels[cluster.start];
        // Compares full levels, not just directions, because the reordering below depends on how
        // deeply a run is nested.
        if (!logical.empty() && logical.back().file == cluster.file && runLevels.back() == level) {
            logical.back().length = cluster.end - logical.back().start;
        } else {
            // Odd embedding levels read right to left, even ones left to right.
            logical.push_back({cluster.start, cluster.end - cluster.start, cluster.file, (level & 1) != 0});
            runLevels.push_back(level);
        }
    }
    std::vector<Item> items;
    items.reserve(logical.size());
    // Only whole runs are reordered here; HarfBuzz puts the glyphs inside a right-to-left run in
    // visual order. Hebrew at level 1 followed by digits at level 2 is shown with the digits on
    // the left.
    for (const std::size_t k : platform::bidiVisualOrder(runLevels)) items.push_back(logical[k]);
    return items;
}

}  // namespace

// Limits the text to maxUnits UTF-16 units, ends it at the first null character and writes it back
// as valid UTF-8, with malformed input turned into U+FFFD.
std::string WESceneTextLayout::clean(std::string_view text) {
    std::u16string units = utf16(text);
    if (units.size() > maxUnits) {
        // The cut may fall inside a surrogate pair; codePointAt then reads the half left over as
        // U+FFFD.
        units.resize(maxUnits);
    }
    if (auto zero = units.find(u'\0'); zero != std::u16string::npos) {
        units.resize(zero);
    }
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size();) {
        std::size_t length = 0;
        appendUtf8(out, codePointAt(units, i, length));
        i += length;
    }
    return out;
}

// Returns the paragraph's glyphs from left to right on one endless line. The pen runs on across
// font and direction changes, so x is measured from the paragraph's start until wrap rebases it.
std::vector<Glyph> WESceneTextLayout::shape(const std::u16string& paragraph, const WESceneFont& font, double spacing) {
    std::vector<Glyph> glyphs;
    if (paragraph.empty() || !font.font.file) {
        return glyphs;
    }
    double pen = 0;
    std::int64_t previous = -1;
    hb_buffer_t* buffer = hb_buffer_create();
    for (const Item& item : itemise(paragraph, font)) {
        if (!item.file) {
            continue;
        }
        hb_buffer_clear_contents(buffer);
        // The whole paragraph is passed with the item as a window into it. HarfBuzz then sees the
        // neighbouring letters, which matters for joining scripts, and its cluster values index
        // the paragraph rather than the item.
        hb_buffer_add_utf16(buffer, reinterpret_cast<const std::uint16_t*>(paragraph.data()),
                            static_cast<int>(paragraph.size()), static_cast<unsigned>(item.start),
                            static_cast<int>(item.length));
        hb_buffer_guess_segment_properties(buffer);
        // The guess supplies script and language; the direction must come from the embedding
        // level, which the script alone does not tell.
        hb_buffer_set_direction(buffer, item.rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        double size = font.font.size;
        auto shaper = item.file->shaper(size);
        hb_shape(shaper.get(), buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
        // A cascade file with the same PostScript name counts as the layout font too, so a fixed
        // advance applies to it as well.
        bool layoutFont =
            item.file == font.font.file || item.file->postScriptName() == font.font.file->postScriptName();
        // Turns font units into layout units: at size 20 with 1000 units per em, an ink edge at
        // 700 lands at 14. The lower bound of 1 avoids a division by zero.
        double perUnit = size / static_cast<double>(std::max<std::int64_t>(1, item.file->unitsPerEm()));
        for (unsigned k = 0; k < count; ++k) {
            Glyph glyph;
            glyph.font = {item.file, size};
            glyph.glyph = infos[k].codepoint;
            double width = layoutFont && font.advance ? *font.advance : positions[k].x_advance / 64.0;
            // Rounds to 64ths, then drops the fraction: 7.9 becomes 506 and so 7, while 7.995
            // becomes 512 and so 8. Spacing is added afterwards and keeps its fraction.
            auto grid = static_cast<std::int64_t>(roundAway(width * 64));
            glyph.advance = static_cast<double>(grid >> 6) + spacing;
            if (auto box = item.file->ink(glyph.glyph)) {
                Rect ink{box->minX * perUnit, box->minY * perUnit, box->maxX * perUnit, box->maxY * perUnit};
                // A box without area leaves the ink unset, and layout then leaves the glyph out of
                // its measurements.
                if (ink.maxX > ink.minX && ink.maxY > ink.minY) {
                    glyph.ink = ink;
                }
            }
            auto index = static_cast<std::int64_t>(infos[k].cluster);
            char16_t unit = index >= 0 && static_cast<std::size_t>(index) < paragraph.size()
                                ? paragraph[static_cast<std::size_t>(index)]
                                : 0;
            // Judged by the character at the start of the cluster, not by the glyph: tab, carriage
            // return or space.
            glyph.space = unit == 9 || unit == 13 || unit == 32;
            // Several glyphs can share one cluster value; only the first is marked, and wrap
            // breaks a line just before marked glyphs.
            glyph.clusterStart = index != previous;
            previous = index;
            glyph.color = item.file->hasColorGlyphs();
            glyph.x = pen;
            pen += glyph.advance;
            glyphs.push_back(std::move(glyph));
        }
    }
    hb_buffer_destroy(buffer);
    return glyphs;
}

// Fills lines greedily by cluster, not by word. With width 20 and four glyphs 8 wide, the third
// would end at 24, so it opens a second line and the result is two and two.
std::vector<Line> WESceneTextLayout::wrap(const std::vector<Glyph>& glyphs, double width) {
    std::vector<Line> lines;
    Line current;
    double lineStart = 0;
    std::size_t i = 0;
    while (i < glyphs.size()) {
        std::size_t end = i + 1;
        while (end < glyphs.size() && !glyphs[end].clusterStart) {
            ++end;
        }
        double right = glyphs[end - 1].x + glyphs[end - 1].advance;
        // Spaces may hang past the width instead of opening a line, and a cluster wider than the
        // limit still gets placed, since an empty line is never broken.
        if (right - lineStart > width && !current.empty() && !glyphs[i].space) {
            lines.push_back(std::move(current));
            current.clear();
            lineStart = glyphs[i].x;
        }
        for (std::size_t k = i; k < end; ++k) {
            Glyph glyph = glyphs[k];
            glyph.x -= lineStart;
            current.push_back(std::move(glyph));
        }
        i = end;
    }
    // Added even when empty, so a blank paragraph still takes up a row.
    lines.push_back(std::move(current));
    return lines;
}

void WESceneTextLayout::justify(Line& line, double extra) {
    auto spaces = static_cast<double>(std::count_if(line.begin(), line.end(), [](const Glyph& g) { return g.space; }));
    // The negated comparison also turns away NaN, which a plain test for zero or less would let
    // through.
    if (!(extra > 0) || !std::isfinite(extra) || spaces == 0 || line.empty()) {
        return;
    }
    double q = std::floor(extra / spaces);
    double r = std::floor(extra) - spaces * q;
    double shift = 0;
    double k = 0;
    for (Glyph& glyph : line) {
        glyph.x += shift;
        if (glyph.space) {
            shift += q + (k + 1 <= r ? 1 : 0);
            k += 1;
        }
    }
}

// Works with the first baseline at y 0, y upward and later lines h lower each, then shifts the
// rectangles so that the anchor is the origin. Text without ink, or with sizes out of range, gives
// a default-built layout.
WESceneTextLayout WESceneTextLayout::layout(std::string_view text, const WESceneTextStyle& style,
                                            const WESceneFont& font) {
    const WESceneTextLayout empty;
    double h = roundAway(font.ascent + font.descent + font.leading) + style.spacing[1];
    std::u16string units = utf16(text);
    std::replace(units.begin(), units.end(), u'\r', u' ');
    std::vector<std::u16string> paragraphs;
    std::size_t from = 0;
    // Stops after maxLines paragraphs and ignores the rest. Empty text still gives one empty
    // paragraph.
    while (paragraphs.size() < maxLines) {
        std::size_t feed = units.find(u'\n', from);
        paragraphs.push_back(units.substr(from, feed == std::u16string::npos ? std::u16string::npos : feed - from));
        if (feed == std::u16string::npos) {
            break;
        }
        from = feed + 1;
    }
    std::vector<Line> lines;
    std::vector<bool> rightToLeft;  // per line: its paragraph reads right to left
    for (const auto& paragraph : paragraphs) {
        auto shaped = shape(paragraph, font, style.spacing[0]);
        if (style.limitWidth) {
            for (auto& line : wrap(shaped, style.maxWidth)) lines.push_back(std::move(line));
        } else {
            lines.push_back(std::move(shaped));
        }
        // Resizing fills only the entries added by this paragraph; those of earlier lines keep
        // their value.
        rightToLeft.resize(lines.size(), platform::bidiRightToLeft(paragraph));
        if (lines.size() >= maxLines) {
            break;
        }
    }
    if (lines.size() > maxLines) {
        lines.resize(maxLines);
    }
    if (style.limitRows) {
        std::int64_t m = style.maxRows;
        bool dropped = false;
        // A row limit below 1 is treated as 1, so one line stays.
        if (m < 1) {
            if (lines.size() >= 2) {
                lines.resize(1);
                dropped = true;
            }
        } else if (lines.size() > static_cast<std::size_t>(m)) {
            lines.resize(static_cast<std::size_t>(m));
            dropped = true;
        }
        if (dropped && style.ellipsis) {
            Line& last = lines.back();
            std::vector<Glyph> ellipsis = shape(u"\u2026", font, style.spacing[0]);
            if (rightToLeft[lines.size() - 1]) {
                // A right-to-left line ends at its left: the ellipsis goes there, before the
                // line's leftmost glyph that is not a space, and the rest moves right by it.
                while (!last.empty() && last.front().space) last.erase(last.begin());
                const double start = last.empty() ? 0 : last.front().x;
                const double width = ellipsis.empty() ? 0 : ellipsis.back().x + ellipsis.back().advance;
                // Closes the gap left by the erased spaces and makes room in one move: with the
                // first glyph at 10 and an ellipsis 12 wide, the glyphs move by 2 and start at 12.
                for (Glyph& glyph : last) glyph.x += width - start;
                last.insert(last.begin(), ellipsis.begin(), ellipsis.end());
            } else {
                while (!last.empty() && last.back().space) {
                    last.pop_back();
                }
                // The ellipsis was shaped from x 0, so its glyphs are moved to the right edge of
                // what is left of the line.
                double end = last.empty() ? 0 : last.back().x + last.back().advance;
                for (Glyph glyph : ellipsis) {
                    glyph.x += end;
                    last.push_back(std::move(glyph));
                }
            }
        }
    }

    const double inf = std::numeric_limits<double>::infinity();
    double maxY = -inf, minY = inf, w = 0;
    std::vector<std::array<double, 2>> extents;
    bool anyInk = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The left edge starts at 0, so ink that begins right of the pen origin keeps its gap,
        // while ink that hangs out to the left widens the line: -1.3 counts as -2.
        double lineMin = 0, lineMax = -inf;
        bool inked = false;
        for (const Glyph& glyph : lines[i]) {
            if (!glyph.ink) {
                continue;
            }
            inked = anyInk = true;
            lineMin = std::min(lineMin, std::floor(glyph.ink->minX + glyph.x));
            lineMax = std::max(lineMax, std::ceil(glyph.ink->maxX + glyph.x));
            maxY = std::max(maxY, glyph.ink->maxY - static_cast<double>(i) * h);
            minY = std::min(minY, glyph.ink->minY - static_cast<double>(i) * h);
        }
        // Replaces the infinite right edge, which would otherwise spoil the width.
        if (!inked) {
            lineMin = lineMax = 0;
        }
        extents.push_back({lineMin, lineMax});
        w = std::max(w, lineMax - lineMin);
    }
    if (style.blockAlign) {
        // The last line keeps its natural spacing; the others get what they lack to the widest
        // line.
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            justify(lines[i], w - (extents[i][1] - extents[i][0]));
        }
    }
    auto n = static_cast<double>(lines.size());
    double top = std::ceil(font.ascent);
    double anchorX = style.align == WESceneTextStyle::Align::left     ? 0
                     : style.align == WESceneTextStyle::Align::center ? 0.5 * w
                                                                      : w;
    // For an ascent of 16, a descent of 4, h of 20 and three lines, the anchor is at 16 for top,
    // -44 for bottom and -12 for the middle.
    double anchorY = style.verticalAlign == WESceneTextStyle::VerticalAlign::top ? top
                     : style.verticalAlign == WESceneTextStyle::VerticalAlign::bottom
                         ? std::floor(-font.descent) - (n - 1) * h
                         : 0.5 * top - 0.5 * (n - 1) * h;
    // Negative padding and NaN become 0, and larger values stop at 512.
    auto clampPadding = [](double p) { return !(p > 0) ? 0.0 : std::min(p, 512.0); };
    std::array<double, 2> padding{clampPadding(style.padding[0]), clampPadding(style.padding[1])};

    WESceneTextLayout result;
    result.size = {w, n * h};
    if (style.padded) {
        result.size[0] += 2 * padding[0];
        result.size[1] += 2 * padding[1];
    }
    if (!anyInk || !std::isfinite(minY) || !std::isfinite(maxY)) {
        WESceneTextLayout none = empty;
        return none;
    }
    // Leaves a margin of 2 units below and above the ink; the w + 4 further down does the same at
    // the sides.
    double bottom = std::floor(minY) - 2;
    double inkTop = std::ceil(maxY) + 2;
    double largest = std::max({0.0, w + 4, inkTop - bottom});
    if (style.padded) {
        largest = std::max({largest, w + 2 * padding[0], n * h + 2 * padding[1]});
    }
    // Checks the values behind the rectangles and sizes before they are turned into integers,
    // because converting a NaN or a huge double is undefined.
    for (double v : {bottom, w + 2, inkTop, padding[0], top - n * h - padding[1], w + padding[0], top + padding[1],
                     anchorX, anchorY, largest}) {
        if (!std::isfinite(v) || std::fabs(v) >= 1e9) {
            return empty;
        }
    }
    result.isEmpty = false;
    // Shrinks both bitmaps by one factor when the longest side passes maxSide; twice the limit
    // gives 0.5. Rectangles and glyph positions stay unscaled, so whoever draws must apply the
    // scale.
    result.scale = largest > maxSide ? maxSide / largest : 1;
    result.bitmapSize = {static_cast<std::int64_t>(std::ceil((w + 4) * result.scale)),
                         static_cast<std::int64_t>(std::ceil((inkTop - bottom) * result.scale))};
    result.bitmapRect = {-2 - anchorX, bottom - anchorY, w + 2 - anchorX, inkTop - anchorY};
    if (style.padded) {
        // At least one pixel per side, as rounding a small scaled size could give 0.
        result.bufferSize = {std::max<std::int64_t>(1, std::llround((w + 2 * padding[0]) * result.scale)),
                             std::max<std::int64_t>(1, std::llround((n * h + 2 * padding[1]) * result.scale))};
        result.bufferRect = {-padding[0] - anchorX, top - n * h - padding[1] - anchorY, w + padding[0] - anchorX,
                             top + padding[1] - anchorY};
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        double lineWidth = extents[i][1] - extents[i][0];
        double shift = style.align == WESceneTextStyle::Align::left    ? 0
                       : style.align == WESceneTextStyle::Align::right ? w - lineWidth
                                                                       : std::floor(0.5 * (w - lineWidth));
        // Puts the line's left extent 2 units inside the bitmap: with an extent of -2 and no shift
        // the pen starts at 4, so that edge lands at 2.
        double penX = shift - extents[i][0] + 2;
        // Measured upward from the bitmap's bottom edge: with bottom at -26 and h of 20, the first
        // baseline is at 26 and the second at 6.
        double baseline = -static_cast<double>(i) * h - bottom;
        for (const Glyph& glyph : lines[i]) {
            // A run holds one font on one baseline. The exact comparison works because the glyphs
            // of a line share the same computed value, and the emptiness tests must come before
            // the last position is read.
            if (result.runs.empty() || result.runs.back().font != glyph.font || result.runs.back().glyphs.empty() ||
                result.runs.back().positions.back()[1] != baseline) {
                Run run;
                run.font = glyph.font;
                // Grid fitting belongs to the layout font, so runs from differently named cascade
                // fonts go without it.
                if (font.gridFit && glyph.font.file &&
                    glyph.font.file->postScriptName() == font.font.file->postScriptName()) {
                    run.gridFit = GridFitting{font.gridFit, font.ppem};
                }
                result.runs.push_back(std::move(run));
            }
            result.runs.back().glyphs.push_back(glyph.glyph);
            result.runs.back().positions.push_back({glyph.x + penX, baseline});
            ++result.glyphCount;
            result.hasColorGlyphs = result.hasColorGlyphs || glyph.color;
        }
    }
    // The flag reports that at least one glyph really has a fitted path at this size, not merely
    // that fitting was offered.
    for (const Run& run : result.runs) {
        if (!run.gridFit || result.gridFitted) {
            continue;
        }
        for (std::uint32_t glyph : run.glyphs) {
            if (run.gridFit->fit->entry(glyph, run.gridFit->ppem).path) {
                result.gridFitted = true;
                break;
            }
        }
    }
    return result;
}

}  // namespace vorlith
