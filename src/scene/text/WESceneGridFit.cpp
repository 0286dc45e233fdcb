/*
 * Moves the outlines of blocky, axis-aligned TrueType fonts onto whole pixels and renders them as
 * coverage masks. The factory accepts or refuses a font and measures its usual stem widths and the
 * heights its letters share. For a glyph at a size, each axis is then fitted on its own: straight
 * runs of the outline become segments, segments pair into stems, nearby segments merge into edges,
 * the edges are placed on the grid and the remaining points follow them. Outlines are in font
 * units, scales are 16.16 fixed point and scaled positions are 26.6, so 64 is one pixel. Fitted
 * paths and masks share one cache with a byte count, and both must be reset together.
 */
#include "scene/text/WESceneGridFit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace vorlith {

namespace {

using Int = std::int64_t;

// Nearest pixel in 26.6, halves up.
Int roundPixel(Int v) { return (v + 32) & ~Int{63}; }

// Zero counts as positive, which is harmless because the magnitude it is multiplied with is then
// zero.
Int sign(Int v) { return v < 0 ? -1 : 1; }

// Characters that should share one height: their highest points if top is set, otherwise their
// lowest. The row marked xHeight also steers the vertical scale.
struct ZoneRow {
    const char* characters;
    bool top;
    bool xHeight;
};
constexpr ZoneRow zoneTable[] = {
    {"THEZOCQS", true, false}, {"HEZLOCUS", false, false}, {"fijkdbh", true, false},
    {"xzroesc", true, true},   {"xzroesc", false, false},  {"pqgjy", false, false},
};

Int pointCount(const WESceneGridFit::Outline& outline) {
    Int count = 0;
    for (const auto& contour : outline) {
        count += static_cast<Int>(contour.size());
    }
    return count;
}

// Stems are measured across and their edges run along. For the horizontal dimension across is x
// and along is y, and for the vertical one they swap.
Int coordinate(const WESceneGridFit::Point& point, WESceneGridFit::Dim dim, bool across) {
    bool x = (dim == WESceneGridFit::Dim::horizontal) == across;
    return x ? point.x : point.y;
}

}  // namespace

// Both ends of a range are included. Glyphs reached by no listed character are never fitted, so
// the gaps matter: 0xAA, 0xB2 and 0xB3, for example, are left out on purpose of the table's
// bounds.
const std::array<std::array<char32_t, 2>, 29> WESceneGridFit::latinRanges = {{
    {0x20, 0x7F},     {0xA0, 0xA9},     {0xAB, 0xB1},     {0xB4, 0xB8},       {0xBB, 0x2AF},      {0x2B9, 0x2DF},
    {0x2E5, 0x36F},   {0x1AB0, 0x1ABE}, {0x1D00, 0x1D2B}, {0x1D6B, 0x1D77},   {0x1D79, 0x1D9A},   {0x1DC0, 0x1EFF},
    {0x2000, 0x206F}, {0x20A0, 0x20B8}, {0x20BA, 0x20CF}, {0x2150, 0x218F},   {0x2C60, 0x2C7B},   {0x2C7E, 0x2C7F},
    {0x2E00, 0x2E7F}, {0xA720, 0xA76F}, {0xA771, 0xA7F0}, {0xA7F2, 0xA7F7},   {0xA7FA, 0xA7FF},   {0xAB30, 0xAB5B},
    {0xAB60, 0xAB68}, {0xAB6A, 0xAB6F}, {0xFB00, 0xFB06}, {0x1D400, 0x1D7FF}, {0x1DF00, 0x1DFFF},
}};

// Works on magnitudes and restores the sign, so halves round away from zero in both directions: 3
// * 0.5 gives 2 and -3 * 0.5 gives -2. Shifting a negative product would round the two
// differently.
Int WESceneGridFit::mulFix(Int a, Int b) { return sign(a) * sign(b) * ((std::llabs(a) * std::llabs(b) + 32768) >> 16); }

// The quotient as 16.16, rounded to nearest; dividing by zero gives 0. For example 640 / 1024
// gives 40960, which is 0.625.
Int WESceneGridFit::divFix(Int a, Int b) {
    if (b == 0) {
        return 0;
    }
    return sign(a) * sign(b) * ((std::llabs(a) * 65536 + std::llabs(b) / 2) / std::llabs(b));
}

// Multiplies before dividing, so nothing is lost in between: 5 * 3 / 2 gives 8. A zero divisor
// gives 0.
Int WESceneGridFit::mulDiv(Int a, Int b, Int c) {
    if (c == 0) {
        return 0;
    }
    return sign(a) * sign(b) * sign(c) * ((std::llabs(a) * std::llabs(b) + std::llabs(c) / 2) / std::llabs(c));
}

// Snaps a stem width in 26.6 and keeps its sign. Widths within 40 of the standard take the
// standard, so similar stems look equal; from three pixels up they become whole pixels. In between
// the fraction is pushed towards a pixel: with a standard of 200, a width of 100 has fraction 36
// and becomes 64 + 54 = 118. Even a width of 0 counts as 56.
Int WESceneGridFit::stemWidth(Int width, Int standard) {
    Int d = std::max<Int>(std::llabs(width), 56);
    Int result;
    if (std::llabs(d - standard) < 40) {
        result = std::max<Int>(standard, 48);
    } else if (std::llabs(width) >= 192) {
        result = (d + 32) & ~Int{63};
    } else {
        Int f = d % 64;
        Int d0 = d & ~Int{63};
        if (f <= 9) {
            result = d0 + f;
        } else if (f <= 31) {
            result = d0 + 10;
        } else if (f <= 54) {
            result = d0 + 54;
        } else {
            result = d0 + f;
        }
    }
    return width < 0 ? -result : result;
}

// Chooses the nearer of two centres for a stem of width cur. Up to one pixel wide these lie in the
// middle of a pixel, so the stem covers one column: centre 100 rounds to 128, the choices are 96
// and 160, and 96 wins, giving a stem from 64 to 128. Wider stems use centres 26/64 past a pixel
// line.
Int WESceneGridFit::centred(Int c, Int cur) {
    Int p = roundPixel(c);
    Int up = cur <= 64 ? 32 : 38;
    Int down = cur <= 64 ? 32 : 26;
    return std::llabs(c - (p - up)) < std::llabs(c - (p + down)) ? p - up : p + down;
}

// The mean of the values within the threshold of the smallest one, so the list must be in
// ascending order. 500, 505 and 700 with threshold 10 give 502.
std::optional<Int> WESceneGridFit::firstCluster(const std::vector<Int>& sorted, Int threshold) {
    if (sorted.empty()) {
        return std::nullopt;
    }
    Int sum = 0;
    Int count = 0;
    for (Int value : sorted) {
        if (value > sorted.front() + threshold) {
            break;
        }
        sum += value;
        ++count;
    }
    return sum / count;
}

// Characters above 0xFFFF, surrogates and characters the font lacks have no outline here, which
// callers treat as a character to skip.
std::optional<WESceneGridFit::Outline> WESceneGridFit::contours(const WESceneFontFile& font, char32_t character) {
    if (character > 0xFFFF || (character >= 0xD800 && character <= 0xDFFF)) {
        return std::nullopt;
    }
    std::uint32_t glyph = font.glyph(character);
    if (glyph == 0) {
        return std::nullopt;
    }
    return font.outline(glyph);
}

// True if each side leans from an axis by less than 1 in 14, about four degrees. Over 1000 units a
// drift of 71 passes and 72 fails. Repeated points are ignored, an outline without contours
// passes, and a contour of fewer than three points fails.
bool WESceneGridFit::isRectilinear(const Outline& outline) {
    for (const auto& contour : outline) {
        if (contour.size() < 3) {
            return false;
        }
        for (std::size_t k = 0; k < contour.size(); ++k) {
            const Point& a = contour[k];
            const Point& b = contour[(k + 1) % contour.size()];
            Int dx = std::llabs(b.x - a.x);
            Int dy = std::llabs(b.y - a.y);
            if ((dx != 0 || dy != 0) && !(14 * dx < dy || 14 * dy < dx)) {
                return false;
            }
        }
    }
    return true;
}

// Collects the runs of consecutive sides that follow the axis in one direction, such as the left
// flank of a stem. A segment keeps the indices of its points, its extent along the axis and one
// position across it.
std::vector<WESceneGridFit::Segment> WESceneGridFit::segments(const Outline& outline, Dim dim) {
    std::vector<Segment> result;
    for (std::size_t c = 0; c < outline.size(); ++c) {
        const auto& contour = outline[c];
        Int n = static_cast<Int>(contour.size());
        if (n < 2) {
            continue;
        }
        std::vector<bool> aligned(static_cast<std::size_t>(n));
        std::vector<Int> direction(static_cast<std::size_t>(n));
        for (Int k = 0; k < n; ++k) {
            const Point& a = contour[static_cast<std::size_t>(k)];
            const Point& b = contour[static_cast<std::size_t>((k + 1) % n)];
            Int along = coordinate(b, dim, false) - coordinate(a, dim, false);
            Int across = coordinate(b, dim, true) - coordinate(a, dim, true);
            // Entry k describes the side from point k to the next point, not the point itself. A
            // side of zero length is not aligned and so ends a run.
            aligned[static_cast<std::size_t>(k)] = 14 * std::llabs(across) < std::llabs(along);
            direction[static_cast<std::size_t>(k)] = along > 0 ? 1 : -1;
        }
        // Wraps in both directions, because looking at the side before the first one asks for
        // index -1.
        auto step = [&](Int k) { return static_cast<std::size_t>(((k % n) + n) % n); };
        auto isRunStart = [&](Int k) {
            return aligned[step(k)] && (!aligned[step(k - 1)] || direction[step(k - 1)] != direction[step(k)]);
        };
        // Walking begins where a run begins. Starting at point 0 could cut a run that crosses the
        // end of the contour into two segments.
        Int start = -1;
        for (Int k = 0; k < n; ++k) {
            if (isRunStart(k)) {
                start = k;
                break;
            }
        }
        if (start < 0) {
            continue;
        }
        Int i = 0;
        while (i < n) {
            Int k = start + i;
            if (!isRunStart(k)) {
                ++i;
                continue;
            }
            Segment segment;
            segment.dir = direction[step(k)];
            segment.contour = static_cast<Int>(c);
            segment.points.push_back(static_cast<Int>(step(k)));
            // Each side adds its end point, so a run of m sides holds m + 1 points. The count of
            // sides walked stops at n, which keeps the walk to one trip round the contour.
            while (i < n && aligned[step(start + i)] && direction[step(start + i)] == segment.dir) {
                segment.points.push_back(static_cast<Int>(step(start + i + 1)));
                ++i;
            }
            Int lowAcross = INT64_MAX, highAcross = INT64_MIN;
            segment.min = INT64_MAX;
            segment.max = INT64_MIN;
            for (Int index : segment.points) {
                const Point& p = contour[static_cast<std::size_t>(index)];
                lowAcross = std::min(lowAcross, coordinate(p, dim, true));
                highAcross = std::max(highAcross, coordinate(p, dim, true));
                segment.min = std::min(segment.min, coordinate(p, dim, false));
                segment.max = std::max(segment.max, coordinate(p, dim, false));
            }
            // A slightly slanted run is placed midway between its extremes. The shift rounds down
            // for negative positions too.
            segment.pos = (lowAcross + highAcross) >> 1;
            result.push_back(std::move(segment));
        }
    }
    return result;
}

// The sign of the enclosed area tells which way the outer contour turns, and from that the
// direction of the edge on the low side of a stem: left for the horizontal dimension, bottom for
// the vertical one. Inner contours turn the other way and only reduce the sum.
Int WESceneGridFit::major(Dim dim, const Outline& outline) {
    Int area = 0;
    for (const auto& contour : outline) {
        for (std::size_t j = 0; j < contour.size(); ++j) {
            const Point& a = contour[j];
            const Point& b = contour[(j + 1) % contour.size()];
            area += a.x * b.y - b.x * a.y;
        }
    }
    bool negative = area <= 0;
    if (dim == Dim::horizontal) {
        return negative ? 1 : -1;
    }
    return negative ? -1 : 1;
}

// Pairs each low-side segment with opposite segments further along and keeps the best partner for
// both, where a smaller score is better. Long overlaps and short distances win; on equal scores
// the first partner stays.
void WESceneGridFit::link(std::vector<Segment>& segments, Int major, Int unitsPerEm, Int maxWidth) {
    Int lenThreshold = std::max<Int>(1, 8 * unitsPerEm / 2048);
    Int lenScore = 6000 * unitsPerEm / 2048;
    for (std::size_t a = 0; a < segments.size(); ++a) {
        if (segments[a].dir != major) {
            continue;
        }
        for (std::size_t b = 0; b < segments.size(); ++b) {
            Segment& s1 = segments[a];
            Segment& s2 = segments[b];
            if (s1.dir + s2.dir != 0 || s2.pos <= s1.pos) {
                continue;
            }
            Int overlap = std::min(s1.max, s2.max) - std::max(s1.min, s2.min);
            if (overlap < lenThreshold) {
                continue;
            }
            Int dist = s2.pos - s1.pos;
            Int demerit;
            if (maxWidth > 0) {
                // Distances up to maxWidth cost nothing, and beyond it the cost grows with the
                // square of the excess. At twice maxWidth delta is 1024 and the demerit 349. A
                // maxWidth of 0 means that no standard is known yet, so the plain distance counts.
                Int delta = (dist * 1024) / maxWidth - 1024;
                demerit = delta > 10000 ? 32000 : delta > 0 ? delta * delta / 3000 : 0;
            } else {
                demerit = dist;
            }
            Int score = demerit + lenScore / overlap;
            if (score < s1.score) {
                s1.score = score;
                s1.link = b;
            }
            if (score < s2.score) {
                s2.score = score;
                s2.link = a;
            }
        }
    }
    for (std::size_t s = 0; s < segments.size(); ++s) {
        if (!segments[s].link) {
            continue;
        }
        std::size_t other = *segments[s].link;
        // A partner that prefers another segment makes this one a serif of that other segment and
        // no stem side. The pass edits in place, so a partner whose link was already dropped
        // leaves the serif empty too.
        if (segments[other].link != s) {
            segments[s].serif = segments[other].link;
            segments[s].link.reset();
        }
    }
}

// Measures the stems of one outline with no standard to compare against. Each mutual pair is
// counted once, from its lower side, and the thinnest group is averaged. Without stems the result
// is 50/2048 of the em, for example 24 at 1000 units.
Int WESceneGridFit::widthOf(const Outline& outline, Dim dim) const {
    auto list = segments(outline, dim);
    link(list, major(dim, outline), unitsPerEm_, 0);
    std::vector<Int> widths;
    for (std::size_t s = 0; s < list.size(); ++s) {
        if (!list[s].link) {
            continue;
        }
        const Segment& other = list[*list[s].link];
        if (other.link == s && list[s].pos < other.pos) {
            widths.push_back(other.pos - list[s].pos);
        }
    }
    std::sort(widths.begin(), widths.end());
    return firstCluster(widths, unitsPerEm_ / 100).value_or(50 * unitsPerEm_ / 2048);
}

// Returns null unless the font has TrueType outlines, lacks the fpgm and prep hinting programs,
// and has at least ten printable ASCII outlines of which nine in ten are rectilinear.
std::shared_ptr<WESceneGridFit> WESceneGridFit::make(std::shared_ptr<const WESceneFontFile> font) {
    if (!font || !font->isScalable() || !font->hasTable("glyf") || font->hasTable("fpgm") || font->hasTable("prep") ||
        font->unitsPerEm() < 16) {
        return nullptr;
    }
    std::shared_ptr<WESceneGridFit> fitter(new WESceneGridFit());
    fitter->unitsPerEm_ = font->unitsPerEm();
    fitter->font_ = font;
    Int outlined = 0;
    Int rectilinear = 0;
    for (char32_t character = 33; character <= 126; ++character) {
        auto outline = contours(*font, character);
        if (!outline) {
            continue;
        }
        ++outlined;
        if (isRectilinear(*outline)) {
            ++rectilinear;
        }
        // At most 94 characters are tried, and passing with ten misses would take 100 outlines, so
        // the answer is already no.
        if (outlined - rectilinear >= 10) {
            return nullptr;
        }
    }
    if (outlined < 10 || 10 * rectilinear < 9 * outlined) {
        return nullptr;
    }
    // The letter o stands for the font's usual stems. If it is missing or has too many points, an
    // empty outline leads to the default widths.
    Outline o = contours(*font, U'o').value_or(Outline{});
    if (pointCount(o) > maxPoints) {
        o.clear();
    }
    fitter->standardWidth_ = {fitter->widthOf(o, Dim::horizontal), fitter->widthOf(o, Dim::vertical)};
    for (const auto& range : latinRanges) {
        for (char32_t c = range[0]; c <= range[1]; ++c) {
            if (std::uint32_t glyph = font->glyph(c)) {
                fitter->latin_.insert(glyph);
            }
        }
    }
    for (const ZoneRow& row : zoneTable) {
        std::vector<Int> values;
        for (const char* c = row.characters; *c; ++c) {
            auto outline = contours(*font, static_cast<char32_t>(*c));
            if (!outline) {
                continue;
            }
            Int value = row.top ? INT64_MIN : INT64_MAX;
            for (const auto& contour : *outline) {
                for (const Point& p : contour) {
                    value = row.top ? std::max(value, p.y) : std::min(value, p.y);
                }
            }
            values.push_back(value);
        }
        if (values.empty()) {
            continue;
        }
        std::sort(values.begin(), values.end());
        // The median keeps one odd letter from moving the zone. With an even count it is the upper
        // of the two middle values.
        fitter->zones_.push_back({values[values.size() / 2], row.top, row.xHeight});
    }
    return fitter;
}

// Gives the x and y scales. Only y is adjusted, so that the x-height ends on a whole pixel. With
// 1024 units, 10 pixels per em and an x-height of 500, the scale is 40960 and the height 313; that
// becomes 320, and the y scale grows to 41876.
std::array<Int, 2> WESceneGridFit::scales(Int ppem64) const {
    Int s = divFix(ppem64, unitsPerEm_);
    auto zone = std::find_if(zones_.begin(), zones_.end(), [](const Zone& z) { return z.xHeight; });
    if (zone == zones_.end()) {
        return {s, s};
    }
    Int scaled = mulFix(zone->ref, s);
    // Adding 40 instead of 32 favours the taller choice: a fraction of 24/64 already rounds up.
    Int fitted = (scaled + 40) & ~Int{63};
    if (scaled == fitted) {
        return {s, s};
    }
    return {s, mulDiv(s, fitted, scaled)};
}

// Fits one axis. The order matters: edges aligned to zones come first, then stems, then whatever
// is left, because each stage places its edges relative to those already done. The y scale is
// needed even for the horizontal axis, where segment lengths run vertically.
WESceneGridFit::Fit WESceneGridFit::fit(const Outline& outline, Dim dim, Int scale, Int yScale) const {
    bool horizontal = dim == Dim::horizontal;
    Int majorDir = major(dim, outline);
    std::vector<Segment> segs = segments(outline, dim);
    Int stdW = horizontal ? standardWidth_[0] : standardWidth_[1];
    link(segs, majorDir, unitsPerEm_, stdW);
    Int stdCur = mulFix(stdW, scale);

    // Segments merge within a fifth of the standard stem, but never over more than a quarter pixel
    // at this size. The limit is applied in 26.6 and converted back to font units, in which
    // segments are compared.
    Int edgeThreshold = divFix(std::min<Int>(mulFix(stdW / 5, scale), 16), scale);
    // For the horizontal axis, segments shorter than 1.5 pixels make no edge of their own, and
    // serif segments need half as much again. Their points are interpolated later.
    Int lengthThreshold = horizontal ? divFix(96, yScale) : 0;

    std::vector<Edge> edges;
    for (std::size_t s = 0; s < segs.size(); ++s) {
        const Segment& segment = segs[s];
        Int length = segment.max - segment.min;
        if (length < lengthThreshold || (segment.serif && 2 * length < 3 * lengthThreshold)) {
            continue;
        }
        // Joins the nearest edge of the same direction. An edge keeps the position of its first
        // segment, so the order of the segments can affect the grouping.
        std::optional<std::size_t> best;
        Int bestDistance = 0;
        for (std::size_t e = 0; e < edges.size(); ++e) {
            if (edges[e].dir != segment.dir) {
                continue;
            }
            Int distance = std::llabs(segment.pos - edges[e].fpos);
            if (distance < edgeThreshold && (!best || distance < bestDistance)) {
                best = e;
                bestDistance = distance;
            }
        }
        if (!best) {
            Edge edge;
            edge.fpos = segment.pos;
            edge.dir = segment.dir;
            edges.push_back(edge);
            best = edges.size() - 1;
        }
        edges[*best].segments.push_back(s);
    }
    // At equal positions the edge that closes a stem sorts before the one that opens the next.
    std::stable_sort(edges.begin(), edges.end(), [majorDir](const Edge& a, const Edge& b) {
        if (a.fpos != b.fpos) {
            return a.fpos < b.fpos;
        }
        return a.dir != majorDir && b.dir == majorDir;
    });
    // Segments learn their edge only now, because sorting has just changed the indices. From here
    // on the edge list must not be reordered.
    for (std::size_t e = 0; e < edges.size(); ++e) {
        for (std::size_t s : edges[e].segments) {
            segs[s].edge = e;
        }
        edges[e].opos = edges[e].pos = mulFix(edges[e].fpos, scale);
    }

    for (std::size_t e = 0; e < edges.size(); ++e) {
        Edge& edge = edges[e];
        for (std::size_t s : edge.segments) {
            const Segment& segment = segs[s];
            std::optional<std::size_t> other;
            std::optional<std::size_t>* field;
            // A serif counts only if its base belongs to a different edge; otherwise the stem link
            // is used. When several segments offer partners, the closer one wins.
            if (segment.serif && segs[*segment.serif].edge && *segs[*segment.serif].edge != e) {
                other = segment.serif;
                field = &edge.serif;
            } else {
                other = segment.link;
                field = &edge.link;
            }
            if (!other || !segs[*other].edge) {
                continue;
            }
            std::size_t candidate = *segs[*other].edge;
            if (*field) {
                if (std::llabs(segment.pos - segs[*other].pos) < std::llabs(edge.fpos - edges[**field].fpos)) {
                    *field = candidate;
                }
            } else {
                *field = candidate;
            }
        }
    }
    // An edge that is part of a stem is placed as a stem, even if some of its segments looked like
    // serifs.
    for (Edge& edge : edges) {
        if (edge.link) {
            edge.serif.reset();
        }
    }

    // The width carries its sign, so this works whether the moved edge lies above or below its
    // base.
    auto align = [&](std::size_t stem, std::size_t base) {
        edges[stem].pos = edges[base].pos + stemWidth(edges[stem].opos - edges[base].opos, stdCur);
        edges[stem].done = true;
    };
    std::optional<std::size_t> anchor;
    if (!horizontal) {
        Int bestThreshold = std::min<Int>(mulFix(unitsPerEm_ / 40, scale), 32);
        for (Edge& edge : edges) {
            Int best = bestThreshold;
            for (const Zone& zone : zones_) {
                // Opening edges are the bottoms of strokes and are matched with bottom zones;
                // closing edges are tops and are matched with top zones.
                if ((edge.dir == majorDir) == zone.top) {
                    continue;
                }
                Int distance = mulFix(std::llabs(edge.fpos - zone.ref), scale);
                if (distance < best) {
                    best = distance;
                    // The edge takes the zone's rounded height and not its own, so letters that
                    // overshoot slightly still end on the same pixel row.
                    edge.zone = roundPixel(mulFix(zone.ref, scale));
                }
            }
        }
        for (std::size_t e = 0; e < edges.size(); ++e) {
            if (edges[e].done) {
                continue;
            }
            std::size_t edge1;
            std::optional<std::size_t> edge2;
            if (edges[e].zone) {
                edge1 = e;
                edge2 = edges[e].link;
            } else if (edges[e].link && edges[*edges[e].link].zone) {
                edge1 = *edges[e].link;
                edge2 = e;
            } else {
                continue;
            }
            edges[edge1].pos = *edges[edge1].zone;
            edges[edge1].done = true;
            // If both sides of a stem have zones, neither is derived from the other, and the
            // second is placed on its own turn.
            if (edge2 && !edges[*edge2].zone) {
                align(*edge2, edge1);
            }
            if (!anchor) {
                anchor = e;
            }
        }
    }

    for (std::size_t e = 0; e < edges.size(); ++e) {
        if (edges[e].done || !edges[e].link) {
            continue;
        }
        std::size_t l = *edges[e].link;
        if (edges[l].zone) {
            edges[e].pos = edges[l].pos + stemWidth(edges[e].opos - edges[l].opos, stdCur);
            edges[e].done = true;
            continue;
        }
        Int len0 = edges[l].opos - edges[e].opos;
        Int cur = stemWidth(len0, stdCur);
        if (!anchor) {
            // The first stem has nothing to follow. From 1.5 pixels its low edge goes to a pixel
            // line, while a thinner one is centred: an edge at 70 with length 60 and snapped width
            // 64 has its centre at 100, moved to 96, so it starts at 64.
            if (cur >= 96) {
                edges[e].pos = roundPixel(edges[e].opos);
            } else {
                edges[e].pos = centred(edges[e].opos + (len0 >> 1), cur) - cur / 2;
            }
            edges[e].done = true;
            align(l, e);
            anchor = e;
            continue;
        }
        const Edge& a = edges[*anchor];
        // Later stems first move by as much as the anchor did, which keeps the spacing of the
        // glyph before they are snapped themselves.
        Int orgPos = edges[e].opos + a.pos - a.opos;
        Int center = orgPos + (len0 >> 1);
        if (edges[l].done) {
            edges[e].pos = edges[l].pos - cur;
        } else if (cur < 96) {
            Int c = centred(center, cur);
            edges[e].pos = c - cur / 2;
            edges[l].pos = c + cur / 2;
        } else {
            // Tries rounding either the low or the high edge to a pixel and keeps the choice whose
            // centre is nearer to where the stem should be.
            Int p1 = roundPixel(orgPos);
            Int p2 = roundPixel(orgPos + len0) - cur;
            edges[e].pos = std::llabs(p1 + cur / 2 - center) < std::llabs(p2 + cur / 2 - center) ? p1 : p2;
            edges[l].pos = edges[e].pos + cur;
        }
        edges[e].done = true;
        edges[l].done = true;
        // Edges must not pass their predecessor, or the outline would fold over itself.
        if (e > 0 && edges[e].pos < edges[e - 1].pos) {
            edges[e].pos = edges[e - 1].pos;
        }
    }

    // Six edges, or twelve with serifs, are taken as three upright stems, as in an m. If their
    // original gaps differ by less than 1/8 pixel, the third is moved to make the fitted gaps
    // equal: low edges at 0, 192 and 448 give a delta of 64 and bring the third to 384.
    if (horizontal && (edges.size() == 6 || edges.size() == 12)) {
        std::size_t e1 = edges.size() == 6 ? 0 : 1;
        std::size_t e2 = edges.size() == 6 ? 2 : 5;
        std::size_t e3 = edges.size() == 6 ? 4 : 9;
        if (std::llabs((edges[e2].opos - edges[e1].opos) - (edges[e3].opos - edges[e2].opos)) < 8) {
            Int delta = edges[e3].pos - (2 * edges[e2].pos - edges[e1].pos);
            edges[e3].pos -= delta;
            if (edges[e3].link) {
                edges[*edges[e3].link].pos -= delta;
                edges[*edges[e3].link].done = true;
            }
            if (edges.size() == 12) {
                edges[8].pos -= delta;
                edges[11].pos -= delta;
            }
            edges[e3].done = true;
        }
    }

    for (std::size_t e = 0; e < edges.size(); ++e) {
        Edge& edge = edges[e];
        if (edge.done) {
            continue;
        }
        // A serif edge within 1.25 pixels of its base keeps its original distance from it.
        if (edge.serif && std::llabs(edges[*edge.serif].opos - edge.opos) < 80) {
            edge.pos = edges[*edge.serif].pos + (edge.opos - edges[*edge.serif].opos);
        } else if (!anchor) {
            edge.pos = roundPixel(edge.opos);
            anchor = e;
        } else {
            std::optional<std::size_t> before, after;
            // Otherwise the nearest placed edges on both sides decide by interpolation. With
            // neighbours on one side only, the edge keeps its distance to the anchor, rounded to
            // half pixels: 50 becomes 64.
            for (std::size_t b = e; b-- > 0;) {
                if (edges[b].done) {
                    before = b;
                    break;
                }
            }
            for (std::size_t n = e + 1; n < edges.size(); ++n) {
                if (edges[n].done) {
                    after = n;
                    break;
                }
            }
            if (before && after) {
                const Edge& b = edges[*before];
                const Edge& n = edges[*after];
                edge.pos =
                    n.opos == b.opos ? b.pos : b.pos + mulDiv(edge.opos - b.opos, n.pos - b.pos, n.opos - b.opos);
            } else {
                const Edge& a = edges[*anchor];
                edge.pos = a.pos + ((edge.opos - a.opos + 16) & ~Int{31});
            }
        }
        edge.done = true;
        if (e > 0 && edge.pos < edges[e - 1].pos) {
            edge.pos = edges[e - 1].pos;
        }
        // This limit comes after the one before it, so if the two disagree the placed edge above
        // wins.
        if (e + 1 < edges.size() && edges[e + 1].done && edges[e + 1].pos < edge.pos) {
            edge.pos = edges[e + 1].pos;
        }
    }

    Fit result;
    std::vector<std::vector<std::optional<Int>>> set(outline.size());
    for (std::size_t c = 0; c < outline.size(); ++c) {
        set[c].resize(outline[c].size());
    }
    // Points on an edge take its position exactly, which is what keeps the sides straight.
    // Segments that were too short for an edge are passed over.
    for (const Segment& segment : segs) {
        if (!segment.edge) {
            continue;
        }
        for (Int index : segment.points) {
            set[static_cast<std::size_t>(segment.contour)][static_cast<std::size_t>(index)] = edges[*segment.edge].pos;
        }
    }
    std::vector<const Edge*> byOrigin;
    for (const Edge& edge : edges) {
        byOrigin.push_back(&edge);
    }
    std::stable_sort(byOrigin.begin(), byOrigin.end(), [](const Edge* a, const Edge* b) { return a->opos < b->opos; });
    result.positions.resize(outline.size());
    for (std::size_t c = 0; c < outline.size(); ++c) {
        for (std::size_t k = 0; k < outline[c].size(); ++k) {
            if (set[c][k]) {
                result.positions[c].push_back(*set[c][k]);
                continue;
            }
            // Other points are stretched between the edges around them: with edges moved from 64
            // to 64 and from 320 to 384, a point at 192 goes to 224. Beyond the outermost edge
            // they move along with it, and without edges they are only scaled.
            Int t = mulFix(horizontal ? outline[c][k].x : outline[c][k].y, scale);
            const Edge* b = nullptr;
            const Edge* n = nullptr;
            for (const Edge* edge : byOrigin) {
                if (edge->opos <= t) {
                    b = edge;
                }
                if (!n && edge->opos >= t) {
                    n = edge;
                }
            }
            Int value;
            if (b && n) {
                value = n->opos == b->opos ? b->pos : b->pos + mulDiv(t - b->opos, n->pos - b->pos, n->opos - b->opos);
            } else if (b) {
                value = t + b->pos - b->opos;
            } else if (n) {
                value = t + n->pos - n->opos;
            } else {
                value = t;
            }
            result.positions[c].push_back(value);
        }
    }
    result.edges = std::move(edges);
    return result;
}

std::vector<std::vector<std::array<double, 2>>> WESceneGridFit::fit(const Outline& outline, Int ppem64) const {
    auto [sx, sy] = scales(ppem64);
    Fit xs = fit(outline, Dim::horizontal, sx, sy);
    Fit ys = fit(outline, Dim::vertical, sy, sy);
    Int shift = 0;
    if (xs.edges.size() >= 2) {
        Int oldLeft = xs.edges[0].opos;
        Int newLeft = xs.edges[0].pos;
        // Takes back the whole-pixel part of the left edge's movement so that the glyph stays near
        // its origin. With the edge moved from 20 to 64 the shift comes to 64, which would put it
        // on the origin, so the next test lowers it to 0.
        shift = roundPixel(newLeft - oldLeft - (oldLeft < 24 ? 8 : 0));
        if (shift >= newLeft && oldLeft > 0) {
            shift -= 64;
        }
    }
    std::vector<std::vector<std::array<double, 2>>> result(outline.size());
    for (std::size_t c = 0; c < outline.size(); ++c) {
        for (std::size_t k = 0; k < outline[c].size(); ++k) {
            result[c].push_back({static_cast<double>(xs.positions[c][k] - shift) / 64.0,
                                 static_cast<double>(ys.positions[c][k]) / 64.0});
        }
    }
    return result;
}

// Sizes are keyed in 1/64 pixel, so sizes that round alike share their results. A size that is not
// finite, not positive or above a million gives an empty entry and is not cached.
WESceneGridFit::Entry WESceneGridFit::entry(std::uint32_t glyph, double ppem) {
    if (!std::isfinite(ppem) || ppem <= 0 || ppem > 1e6) {
        return {};
    }
    Int ppem64 = std::llround(ppem * 64);
    auto size = cache_.find(ppem64);
    if (size == cache_.end()) {
        // Reaching the size limit drops everything, masks included, so the byte count restarts as
        // well. Entries already handed out share ownership and stay valid.
        if (cache_.size() > maxSizes - 1) {
            cache_.clear();
            maskBytes_ = 0;
        }
        size = cache_.emplace(ppem64, std::map<std::uint32_t, Entry>{}).first;
    }
    if (auto found = size->second.find(glyph); found != size->second.end()) {
        return found->second;
    }
    Entry result;
    if (latin_.count(glyph)) {
        auto outline = font_->outline(glyph);
        if (outline && pointCount(*outline) <= maxPoints && isRectilinear(*outline)) {
            auto path = std::make_shared<Path>();
            path->contours = fit(*outline, ppem64);
            double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
            for (const auto& contour : path->contours) {
                for (const auto& p : contour) {
                    minX = std::min(minX, p[0]);
                    minY = std::min(minY, p[1]);
                    maxX = std::max(maxX, p[0]);
                    maxY = std::max(maxY, p[1]);
                }
            }
            path->bounds = {minX, minY, maxX, maxY};
            result.path = std::move(path);
        }
    }
    // Glyphs that do not qualify are stored as empty entries, so their outlines are not read and
    // tested again.
    size->second[glyph] = result;
    return result;
}

// Returns the glyph's coverage, or null if there is no fitted path or the mask at this pen
// position would reach outside the target. The mask does not depend on the pen, so one serves all
// positions, but the fit is tested on every call.
std::shared_ptr<const WESceneGridFit::Mask> WESceneGridFit::mask(std::uint32_t glyph, double ppem,
                                                                 std::array<Int, 2> pen, std::array<Int, 2> within) {
    Entry found = entry(glyph, ppem);
    auto fits = [&](const std::array<Int, 2>& origin, Int width, Int height) {
        return pen[0] + origin[0] >= 0 && pen[1] + origin[1] >= 0 && pen[0] + origin[0] + width <= within[0] &&
               pen[1] + origin[1] + height <= within[1];
    };
    if (found.mask) {
        return fits(found.mask->origin, found.mask->width, found.mask->height) ? found.mask : nullptr;
    }
    if (!found.path) {
        return nullptr;
    }
    const auto& bounds = found.path->bounds;
    // Bounds are widened to whole pixels, so 0.5 to 3.25 becomes 0 to 4. A flat outline still gets
    // one pixel in each direction.
    Int minX = static_cast<Int>(std::floor(bounds[0]));
    Int minY = static_cast<Int>(std::floor(bounds[1]));
    Int maxX = static_cast<Int>(std::ceil(bounds[2]));
    Int maxY = static_cast<Int>(std::ceil(bounds[3]));
    auto made = std::make_shared<Mask>();
    made->width = std::max<Int>(maxX - minX, 1);
    made->height = std::max<Int>(maxY - minY, 1);
    made->origin = {minX, minY};
    if (!fits(made->origin, made->width, made->height)) {
        return nullptr;
    }
    Int bytes = made->width * made->height;
    // Exceeding the byte budget empties the whole cache, even the entry just looked up. The local
    // copy keeps the path alive.
    if (maskBytes_ + bytes > maxMaskBytes) {
        cache_.clear();
        maskBytes_ = 0;
    }
    maskBytes_ += bytes;
    made->bytes.assign(static_cast<std::size_t>(bytes), 0);
    std::vector<std::array<long, 2>> points;
    std::vector<char> tags;
    std::vector<short> ends;
    for (const auto& contour : found.path->contours) {
        for (const auto& p : contour) {
            points.push_back({std::lround((p[0] - static_cast<double>(minX)) * 64),
                              std::lround((p[1] - static_cast<double>(minY)) * 64)});
            tags.push_back(1);
        }
        ends.push_back(static_cast<short>(points.size() - 1));
    }
    // Contour ends are stored as short, so larger outlines are not drawn and their mask stays
    // blank.
    if (points.size() < 32767) {
        (void)WESceneFontFile::fill(points, tags, ends, made->width, made->height, made->bytes.data());
    }
    Entry stored{found.path, made};
    // The entry is looked up by key again because the cache may have been cleared above.
    cache_[std::llround(ppem * 64)][glyph] = stored;
    return made;
}

}  // namespace vorlith
