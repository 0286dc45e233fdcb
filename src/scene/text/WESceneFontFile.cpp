/*
 * Opens one font from memory through two libraries over the same bytes: FreeType for outlines,
 * boxes and bitmaps, HarfBuzz for shaping. Glyph queries load into the FreeType face's single
 * glyph slot and copy out what they need before returning, so each load replaces the one before
 * it, and two threads must not query one object at the same time. Each query sets the size it
 * needs or loads unscaled, so none depends on what an earlier one left behind. Outlines of many
 * glyphs can be gathered into shared arrays by appendOutline and then drawn in one go by fill,
 * which uses a FreeType library of its own.
 */
#include "scene/text/WESceneFontFile.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

namespace vorlith {

namespace {

// The outline of the glyph slot as FreeType loaded it, or null for a glyph without one.
const FT_Outline* slotOutline(FT_Face face) {
    // An outline with no contours or points counts as none, so a space is treated like a glyph of
    // another format. The pointer leads into the glyph slot and is good only until the next load.
    if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face->glyph->outline.n_contours <= 0 ||
        face->glyph->outline.n_points <= 0) {
        return nullptr;
    }
    return &face->glyph->outline;
}

// Leaves the glyph in the face's slot in whole font units, whatever size or transform the face has
// at that moment. Bitmap-only faces and out-of-range glyph numbers fail before FreeType is asked.
bool loadUnscaled(FT_Face face, std::uint32_t glyph) {
    if (!FT_IS_SCALABLE(face) || glyph >= static_cast<std::uint32_t>(face->num_glyphs)) {
        return false;
    }
    return FT_Load_Glyph(face, glyph,
                         FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM) == 0;
}

// The strike closest to `pixelsPerEm`, preferring larger ones, for bitmap-only fonts.
int bestStrike(FT_Face face, double pixelsPerEm) {
    // Stays -1 when no strike has a positive size, so callers test the result before using it as
    // an index.
    int best = -1;
    double bestCost = std::numeric_limits<double>::infinity();
    for (int i = 0; i < face->num_fixed_sizes; ++i) {
        double size = face->available_sizes[i].y_ppem / 64.0;
        // A missing pixel costs four times a surplus one, since enlarging a bitmap looks worse
        // than shrinking it. For a request of 20, a strike of 16 costs 16 and one of 32 costs 12,
        // so 32 wins; against a strike of 40, which costs 20, the 16 wins.
        double cost = size >= pixelsPerEm ? size - pixelsPerEm : (pixelsPerEm - size) * 4;
        if (size > 0 && cost < bestCost) {
            bestCost = cost;
            best = i;
        }
    }
    return best;
}

// Copies the slot's bitmap into tightly packed rows that stay valid after the next load: four
// bytes a pixel for colour, one for gray and mono.
WESceneFontFile::Bitmap fromSlot(FT_GlyphSlot slot) {
    WESceneFontFile::Bitmap bitmap;
    const FT_Bitmap& source = slot->bitmap;
    bitmap.width = source.width;
    bitmap.height = source.rows;
    bitmap.left = slot->bitmap_left;
    bitmap.top = slot->bitmap_top;
    bitmap.color = source.pixel_mode == FT_PIXEL_MODE_BGRA;
    bitmap.bytes.assign(static_cast<std::size_t>(bitmap.width * bitmap.height * (bitmap.color ? 4 : 1)), 0);
    for (std::int64_t row = 0; row < bitmap.height; ++row) {
        // FreeType may pad its rows, so the source moves on by its pitch, while the copy uses the
        // width alone.
        const unsigned char* in = source.buffer + row * static_cast<std::int64_t>(source.pitch);
        for (std::int64_t column = 0; column < bitmap.width; ++column) {
            if (bitmap.color) {
                std::uint8_t* out = &bitmap.bytes[static_cast<std::size_t>((row * bitmap.width + column) * 4)];
                // FreeType stores blue first; swapping the first and third bytes gives RGBA. Alpha
                // is already multiplied in and stays so.
                out[0] = in[column * 4 + 2];
                out[1] = in[column * 4 + 1];
                out[2] = in[column * 4 + 0];
                out[3] = in[column * 4 + 3];
            } else if (source.pixel_mode == FT_PIXEL_MODE_GRAY) {
                bitmap.bytes[static_cast<std::size_t>(row * bitmap.width + column)] = in[column];
            } else if (source.pixel_mode == FT_PIXEL_MODE_MONO) {
                // Eight pixels share a byte, the leftmost in the highest bit: column 10 is bit 5
                // of byte 1.
                bool on = (in[column >> 3] >> (7 - (column & 7))) & 1;
                bitmap.bytes[static_cast<std::size_t>(row * bitmap.width + column)] = on ? 255 : 0;
            }
        }
    }
    return bitmap;
}

// The rasteriser of plain fills; one per thread, since FreeType libraries are not shared.
FT_Library fillLibrary() {
    thread_local struct Holder {
        // Made at a thread's first call and freed when the thread ends. A failed start leaves null
        // for the rest of that thread's life, and fill then returns false.
        FT_Library library = nullptr;
        Holder() {
            if (FT_Init_FreeType(&library) != 0) {
                library = nullptr;
            }
        }
        ~Holder() {
            if (library) {
                FT_Done_FreeType(library);
            }
        }
    } holder;
    return holder.library;
}

}  // namespace

std::shared_ptr<WESceneFontFile> WESceneFontFile::open(Bytes bytes, std::int64_t index) {
    // FreeType takes the size as a signed long. It reads bits above the low 16 of the index as a
    // named instance of a variable font, and a negative index as a mere probe, so only plain face
    // numbers pass.
    if (!bytes || bytes->empty() || bytes->size() > static_cast<std::size_t>(std::numeric_limits<long>::max()) ||
        index < 0 || index > 0xFFFF) {
        return nullptr;
    }
    std::shared_ptr<WESceneFontFile> file(new WESceneFontFile());
    // Stored before the face is made, because FreeType reads a memory face in place and does not
    // copy it. From here on an early return is enough to clean up: the destructor releases
    // whatever has been set.
    file->bytes_ = std::move(bytes);
    if (FT_Init_FreeType(&file->library_) != 0) {
        file->library_ = nullptr;
        return nullptr;
    }
    if (FT_New_Memory_Face(file->library_, file->bytes_->data(), static_cast<FT_Long>(file->bytes_->size()),
                           static_cast<FT_Long>(index), &file->face_) != 0) {
        file->face_ = nullptr;
        return nullptr;
    }
    FT_Face face = file->face_;
    file->scalable_ = FT_IS_SCALABLE(face);
    if (!file->scalable_ && face->num_fixed_sizes <= 0) {
        return nullptr;
    }
    file->unitsPerEm_ = file->scalable_ ? face->units_per_EM : 0;
    // Asking for a billion pixels makes the largest strike the cheapest one in bestStrike.
    if (!file->scalable_ || file->unitsPerEm_ <= 0) {
        // Bitmap-only fonts: work in the largest strike's pixels.
        int strike = bestStrike(face, 1e9);
        // Without a units-per-em value one strike pixel becomes one unit: y_ppem is in 64ths, so
        // 6976 gives 109 units per em. The floor of 1 keeps later divisions from meeting zero.
        file->unitsPerEm_ = face->units_per_EM > 0
                                ? face->units_per_EM
                                : std::max<std::int64_t>(1, face->available_sizes[strike].y_ppem / 64);
    }
    file->glyphCount_ = face->num_glyphs;
    file->hasColor_ = FT_HAS_COLOR(face);
    const char* name = FT_Get_Postscript_Name(face);
    file->postScriptName_ = name ? name : "";
    file->ascender_ = face->ascender;
    // FreeType gives depths below the baseline as negative numbers; here the descender is kept as
    // a positive depth.
    file->descender_ = -static_cast<double>(face->descender);
    // The height runs from baseline to baseline, so the gap is what ascender and descender leave
    // of it: a height of 2500 with 1900 and -500 leaves 100. A height too small for both gives 0,
    // not a negative gap.
    file->lineGap_ = std::max(0.0, static_cast<double>(face->height) - face->ascender + face->descender);
    if (file->ascender_ == 0 && file->descender_ == 0) {
        if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
            file->ascender_ = os2->sTypoAscender;
            file->descender_ = -static_cast<double>(os2->sTypoDescender);
            file->lineGap_ = std::max<double>(0, os2->sTypoLineGap);
        }
    }
    // The blob only borrows the bytes, with no copy and no release callback; bytes_ keeps them
    // alive for it.
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(file->bytes_->data()),
                                     static_cast<unsigned>(std::min<std::size_t>(file->bytes_->size(), UINT32_MAX)),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    file->hbFace_ = hb_face_create(blob, static_cast<unsigned>(index));
    // The HarfBuzz face holds its own reference to the blob, so the local one can go.
    hb_blob_destroy(blob);
    return file;
}

std::shared_ptr<WESceneFontFile> WESceneFontFile::openPath(const std::filesystem::path& path, std::int64_t index,
                                                           std::uint64_t limit) {
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    // Checked before the buffer is allocated, so a huge file costs no memory. The error code
    // overload turns a missing file into null instead of an exception.
    if (error || size > limit || size == 0) {
        return nullptr;
    }
    std::ifstream stream(path, std::ios::binary);
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(size);
    // Also fails when the stream did not open, or when the file has become shorter than the size
    // read above.
    if (!stream.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(size))) {
        return nullptr;
    }
    return open(std::move(bytes), index);
}

// The FreeType face has to go before the library that made it. The bytes outlive both faces, since
// members are destroyed only after this body has run.
WESceneFontFile::~WESceneFontFile() {
    if (hbFace_) {
        hb_face_destroy(hbFace_);
    }
    if (face_) {
        FT_Done_Face(face_);
    }
    if (library_) {
        FT_Done_FreeType(library_);
    }
}

// With no buffer and a length of 0 FreeType only reports the table's size, which succeeds just
// when the table exists; nothing is copied.
bool WESceneFontFile::hasTable(const char tag[4]) const {
    FT_ULong length = 0;
    FT_ULong value = FT_MAKE_TAG(tag[0], tag[1], tag[2], tag[3]);
    return FT_Load_Sfnt_Table(face_, value, 0, nullptr, &length) == 0;
}

// Searches the character map FreeType chose on opening, which is the Unicode one when the font has
// it.
std::uint32_t WESceneFontFile::glyph(char32_t codePoint) const { return FT_Get_Char_Index(face_, codePoint); }

// Walks each contour once around from an on-curve start, writing out the points that quadratic
// curves leave implied. The result does not record which points are curve controls.
std::optional<WESceneFontFile::Outline> WESceneFontFile::outline(std::uint32_t glyph) const {
    if (!loadUnscaled(face_, glyph)) {
        return std::nullopt;
    }
    const FT_Outline* source = slotOutline(face_);
    if (!source) {
        return std::nullopt;
    }
    auto rounded = [](double v) { return static_cast<std::int64_t>(std::round(v)); };
    Outline result;
    int first = 0;
    for (int c = 0; c < source->n_contours; ++c) {
        // FreeType stores the index of each contour's last point, and the next contour starts
        // right after it. One end that runs backwards or past the points rejects the whole glyph.
        int last = source->contours[c];
        if (last < first || last >= source->n_points) {
            return std::nullopt;
        }
        int count = last - first + 1;
        // Wraps in both directions: -1 is the contour's last point and `count` is its first again.
        auto at = [&](int k) { return source->points[first + ((k % count) + count) % count]; };
        auto tag = [&](int k) { return FT_CURVE_TAG(source->tags[first + ((k % count) + count) % count]); };
        Contour contour;
        auto add = [&](double x, double y) { contour.push_back({rounded(x), rounded(y)}); };
        // Start on an on-curve point: the first, else the last, else between the two.
        int begin = 0;
        // Counts the points still to visit after the start. A real start point is not visited
        // twice, so one fewer remains; a start made up between two controls leaves them all.
        int steps = count;
        if (tag(0) == FT_CURVE_TAG_ON) {
            add(at(0).x, at(0).y);
            begin = 1;
            steps = count - 1;
        } else if (tag(-1) == FT_CURVE_TAG_ON) {
            add(at(-1).x, at(-1).y);
            begin = 0;
            steps = count - 1;
        } else {
            add((at(0).x + at(-1).x) / 2.0, (at(0).y + at(-1).y) / 2.0);
        }
        for (int k = begin; k < begin + steps; ++k) {
            FT_Vector p = at(k);
            // Two quadratic controls in a row imply an on-curve point halfway between them: (10,
            // 0) and (20, 11) give (15, 5.5), stored as (15, 6).
            if (tag(k) == FT_CURVE_TAG_CONIC && tag(k + 1) == FT_CURVE_TAG_CONIC) {
                add(p.x, p.y);
                FT_Vector q = at(k + 1);
                add((p.x + q.x) / 2.0, (p.y + q.y) / 2.0);
            } else {
                add(p.x, p.y);
            }
        }
        // Back to the start: an off-curve point last adds the curve's end, the start itself.
        if (steps > 0 && tag(begin + steps - 1) != FT_CURVE_TAG_ON && tag(begin + steps) == FT_CURVE_TAG_ON) {
            contour.push_back(contour.front());
        }
        // Removes one closing duplicate, whether it was added just above, came from the midpoint
        // between last and first control, or was repeated by the font itself.
        if (contour.size() > 1 && contour.back() == contour.front()) {
            contour.pop_back();
        }
        if (!contour.empty()) {
            result.push_back(std::move(contour));
        }
        first = last + 1;
    }
    if (result.empty()) {
        return std::nullopt;
    }
    return result;
}

std::optional<WESceneFontFile::Box> WESceneFontFile::ink(std::uint32_t glyph) const {
    if (scalable_) {
        if (!loadUnscaled(face_, glyph)) {
            return std::nullopt;
        }
        const FT_Outline* source = slotOutline(face_);
        if (!source) {
            return std::nullopt;
        }
        FT_BBox box;
        // Measures the curves themselves, not their control points, which may lie outside the ink.
        // A box without width or height counts as no ink.
        if (FT_Outline_Get_BBox(const_cast<FT_Outline*>(source), &box) != 0 || box.xMax <= box.xMin ||
            box.yMax <= box.yMin) {
            return std::nullopt;
        }
        return Box{static_cast<double>(box.xMin), static_cast<double>(box.yMin), static_cast<double>(box.xMax),
                   static_cast<double>(box.yMax)};
    }
    int strike = bestStrike(face_, 1e9);
    if (strike < 0 || glyph >= static_cast<std::uint32_t>(face_->num_glyphs) || FT_Select_Size(face_, strike) != 0 ||
        FT_Load_Glyph(face_, glyph, FT_LOAD_COLOR) != 0) {
        return std::nullopt;
    }
    FT_GlyphSlot slot = face_->glyph;
    if (slot->bitmap.width == 0 || slot->bitmap.rows == 0) {
        return std::nullopt;
    }
    // Font units per strike pixel: 2048 units over a 128 pixel strike give 16. A bitmap with its
    // top at 100 and 120 rows then spans -320 to 1600, since the top is measured upwards from the
    // baseline.
    double units = static_cast<double>(unitsPerEm_) / (face_->available_sizes[strike].y_ppem / 64.0);
    return Box{slot->bitmap_left * units, (slot->bitmap_top - static_cast<double>(slot->bitmap.rows)) * units,
               (slot->bitmap_left + static_cast<double>(slot->bitmap.width)) * units, slot->bitmap_top * units};
}

bool WESceneFontFile::appendOutline(std::uint32_t glyph, double pixelsPerEm, double offsetX, double offsetY,
                                    std::vector<std::array<long, 2>>& points, std::vector<char>& tags,
                                    std::vector<short>& ends) const {
    if (!scalable_ || !loadUnscaled(face_, glyph)) {
        return false;
    }
    const FT_Outline* source = slotOutline(face_);
    // FreeType outlines count points and contours in shorts, hence 32767 for the gathered total.
    // This check comes before the first push, so a refused glyph leaves the arrays as they were
    // and the caller can fill them and start anew.
    if (!source || points.size() + static_cast<std::size_t>(source->n_points) > 32767 ||
        ends.size() + static_cast<std::size_t>(source->n_contours) > 32767) {
        return false;
    }
    // Turns font units into 64ths of a pixel: at 16 pixels per em and 2048 units the factor is
    // 0.5, so x = 1000 with an offset of 3 pixels becomes 500 + 192 = 692.
    double factor = pixelsPerEm * 64 / static_cast<double>(unitsPerEm_);
    // Taken before the points go in, because contour ends index the whole array: after 40 earlier
    // points, an end of 9 is stored as 49.
    auto base = static_cast<short>(points.size());
    for (int i = 0; i < source->n_points; ++i) {
        points.push_back({std::lround(source->points[i].x * factor + offsetX * 64),
                          std::lround(source->points[i].y * factor + offsetY * 64)});
        tags.push_back(source->tags[i]);
    }
    for (int c = 0; c < source->n_contours; ++c) {
        ends.push_back(static_cast<short>(base + source->contours[c]));
    }
    return true;
}

std::optional<WESceneFontFile::Bitmap> WESceneFontFile::colorBitmap(std::uint32_t glyph, double pixelsPerEm) const {
    // Written as a negated comparison so that NaN is refused too.
    if (!(pixelsPerEm > 0) || pixelsPerEm > 65536 || glyph >= static_cast<std::uint32_t>(face_->num_glyphs)) {
        return std::nullopt;
    }
    if (!scalable_) {
        int strike = bestStrike(face_, pixelsPerEm);
        if (strike < 0 || FT_Select_Size(face_, strike) != 0 || FT_Load_Glyph(face_, glyph, FT_LOAD_COLOR) != 0 ||
            (face_->glyph->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_NORMAL))) {
            return std::nullopt;
        }
        Bitmap bitmap = fromSlot(face_->glyph);
        // A 128 pixel strike used for a request of 32 gives 4, the factor by which the caller has
        // to shrink it.
        bitmap.scale = (face_->available_sizes[strike].y_ppem / 64.0) / pixelsPerEm;
        return bitmap;
    }
    if (!hasColor_) {
        return std::nullopt;
    }
    // Layered colour glyphs are drawn by FreeType at a whole 26.6 size.
    if (FT_Set_Char_Size(face_, 0, std::max<FT_F26Dot6>(1, std::lround(pixelsPerEm * 64)), 72, 72) != 0 ||
        FT_Load_Glyph(face_, glyph, FT_LOAD_COLOR | FT_LOAD_NO_HINTING) != 0 ||
        (face_->glyph->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_NORMAL) != 0) ||
        face_->glyph->bitmap.pixel_mode != FT_PIXEL_MODE_BGRA) {
        return std::nullopt;
    }
    // The scale stays 1, as the glyph was drawn at the requested size. A glyph of a colour font
    // that renders without colour was turned away above and is left to its outline.
    return fromSlot(face_->glyph);
}

bool WESceneFontFile::fill(const std::vector<std::array<long, 2>>& points, const std::vector<char>& tags,
                           const std::vector<short>& ends, std::int64_t width, std::int64_t height,
                           std::uint8_t* coverage) {
    if (points.empty() || ends.empty() || width < 1 || height < 1 || width > 65535 || height > 65535) {
        return false;
    }
    std::vector<FT_Vector> vectors(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        vectors[i] = {points[i][0], points[i][1]};
    }
    // FT_Outline takes pointers to non-const arrays, so it gets copies and the caller's arrays
    // stay const.
    std::vector<char> ownTags = tags;
    std::vector<short> ownEnds = ends;
    FT_Outline outline{};
    outline.n_points = static_cast<short>(vectors.size());
    outline.n_contours = static_cast<short>(ownEnds.size());
    outline.points = vectors.data();
    outline.tags = ownTags.data();
    outline.contours = ownEnds.data();
    // Without the even-odd flag FreeType fills by the nonzero rule, so overlapping glyphs of the
    // same direction merge instead of cutting holes in each other.
    outline.flags = FT_OUTLINE_NONE;
    FT_Library library = fillLibrary();
    if (!library) {
        return false;
    }
    FT_Bitmap target{};
    target.rows = static_cast<unsigned>(height);
    target.width = static_cast<unsigned>(width);
    // A positive pitch puts the top row first in memory, while the outline's y = 0 is the bottom
    // edge. Rendering does not clear the buffer, so the caller passes it zeroed.
    target.pitch = static_cast<int>(width);
    target.buffer = coverage;
    target.num_grays = 256;
    target.pixel_mode = FT_PIXEL_MODE_GRAY;
    FT_Raster_Params params{};
    params.target = &target;
    params.flags = FT_RASTER_FLAG_AA;
    return FT_Outline_Render(library, &outline, &params) == 0;
}

std::shared_ptr<hb_font_t> WESceneFontFile::shaper(double pixelsPerEm) const {
    hb_font_t* font = hb_font_create(hbFace_);
    // The scale is the size of one em in HarfBuzz's results: 16 pixels give 1024, so advances come
    // out in 64ths of a pixel.
    int scale = static_cast<int>(std::clamp(std::round(pixelsPerEm * 64), 1.0, 1e8));
    hb_font_set_scale(font, scale, scale);
    // The font holds a reference to the HarfBuzz face but not to bytes_, so it must not be used
    // once this file object is gone.
    return std::shared_ptr<hb_font_t>(font, hb_font_destroy);
}

}  // namespace vorlith
