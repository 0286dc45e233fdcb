// Lays out and rasterises 1,000 characters of mixed text (Latin, Chinese, Hebrew, emoji) at
// 48 pixels per em, wrapped at 1,200 pixels, against HarfBuzz and FreeType called plainly
// on the same text: one font, one shaping call, each glyph rendered and copied in.

#include "scene/text/WESceneFonts.h"
#include "scene/text/WESceneTextLayout.h"

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Built on the first call and shared by both benchmarks. The length is exactly 1,000 code points,
// not bytes, taken from the five pieces in turn; the last piece may be cut short, but not inside a
// character.
const std::string& mixedText() {
    static const std::string text = [] {
        const std::string pieces[] = {"The quick brown fox jumps over the lazy dog. ", "\u4f60\u597d\u4e16\u754c ",
                                      "\u05e9\u05dc\u05d5\u05dd ", "\U0001F600\U0001F680 ",
                                      "Zw\u00f6lf Boxk\u00e4mpfer. "};
        std::u32string units;
        std::string out;
        std::size_t count = 0;
        for (std::size_t i = 0; count < 1000; ++i) {
            const std::string& piece = pieces[i % 5];
            for (std::size_t k = 0; k < piece.size() && count < 1000;) {
                auto lead = static_cast<unsigned char>(piece[k]);
                // The first byte of a UTF-8 sequence tells its length: 0xD7 (Hebrew) gives 2, 0xE4
                // (the first Chinese character) gives 3 and 0xF0 (emoji) gives 4. Since k advances
                // by whole sequences, it always lands on such a first byte.
                std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
                out += piece.substr(k, length);
                k += length;
                ++count;
            }
        }
        return out;
    }();
    return text;
}

// 48 px per em: 11.52 points at 300 pixels per inch.
constexpr double points = 11.52;
// In pixels, and used by both sides: as the style's maximum width and as the reference's wrap
// limit.
constexpr double wrapWidth = 1200;

// HarfBuzz and FreeType called plainly: DejaVu Sans alone (no fallback), one shaping call,
// every glyph rendered unhinted and copied into the bitmap at a naively wrapped pen.
class PlainReference {
public:
    PlainReference() {
        const char* path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        std::ifstream in(path, std::ios::binary);
        data.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        FT_Init_FreeType(&library);
        // FreeType reads from this memory for as long as the face exists and does not copy it, so
        // data must stay unchanged until the face is done. The read-only HarfBuzz blob below
        // relies on the same bytes.
        FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(data.data()), static_cast<FT_Long>(data.size()), 0,
                           &face);
        FT_Set_Pixel_Sizes(face, 0, 48);
        blob =
            hb_blob_create(data.data(), static_cast<unsigned>(data.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        hbFace = hb_face_create(blob, 0);
        hbFont = hb_font_create(hbFace);
        // HarfBuzz then reports advances in 64ths of a pixel, matching FreeType's 48 pixel size:
        // an advance of 1536 is 24 pixels.
        hb_font_set_scale(hbFont, 48 * 64, 48 * 64);
    }
    ~PlainReference() {
        hb_font_destroy(hbFont);
        hb_face_destroy(hbFace);
        hb_blob_destroy(blob);
        FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
    // Shapes once, then walks the glyphs twice: first to count the lines, which sets the bitmap's
    // height, then to draw. Both walks must break lines at the same glyphs.
    void run() {
        const int width = static_cast<int>(wrapWidth) + 4, lineHeight = 56;
        hb_buffer_t* buffer = hb_buffer_create();
        hb_buffer_add_utf8(buffer, mixedText().data(), static_cast<int>(mixedText().size()), 0, -1);
        // Gives the whole buffer one script and direction, guessed from its first letters, so the
        // mixed text is shaped as a single left-to-right Latin run.
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(hbFont, buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
        int lines = 1;
        double pen = 0;
        for (unsigned i = 0; i < count; ++i) {
            pen += positions[i].x_advance / 64.0;
            // A glyph that passes the limit opens the next line: at pen 1190 an advance of 20
            // makes 1210, so the pen restarts at 20. The drawing pass tests the same sum before
            // adding it, and so breaks at the same place.
            if (pen > wrapWidth) {
                ++lines;
                pen = positions[i].x_advance / 64.0;
            }
        }
        // Baselines lie at multiples of 56, so three lines give 184 rows: the last baseline at 168
        // and 16 rows below it for descenders.
        const int height = lines * lineHeight + 16;
        std::vector<std::uint8_t> bitmap(static_cast<std::size_t>(width * height), 0);
        pen = 0;
        int line = 0;
        for (unsigned i = 0; i < count; ++i) {
            double advance = positions[i].x_advance / 64.0;
            if (pen + advance > wrapWidth) {
                ++line;
                pen = 0;
            }
            // After shaping, the codepoint field holds a glyph index, not a character. A glyph
            // that fails to load or render is left out, but its advance still moves the pen.
            if (FT_Load_Glyph(face, infos[i].codepoint, FT_LOAD_NO_HINTING) == 0 &&
                FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
                const FT_Bitmap& glyph = face->glyph->bitmap;
                // The bitmap's left edge is relative to the pen, and the 2 pixels leave room for
                // glyphs that reach left of it. Its top is measured upwards from the baseline
                // while rows count downwards, hence the subtraction below.
                int x0 = static_cast<int>(pen) + face->glyph->bitmap_left + 2;
                int y0 = (line + 1) * lineHeight - face->glyph->bitmap_top;
                for (unsigned row = 0; row < glyph.rows; ++row) {
                    for (unsigned column = 0; column < glyph.width; ++column) {
                        int x = x0 + static_cast<int>(column), y = y0 + static_cast<int>(row);
                        if (x >= 0 && x < width && y >= 0 && y < height) {
                            auto& d = bitmap[static_cast<std::size_t>(y * width + x)];
                            // Where glyph boxes overlap, the larger coverage wins, so the empty
                            // corner of one glyph does not erase its neighbour. Rows of the glyph
                            // are pitch bytes apart, which can exceed its width.
                            d = std::max<std::uint8_t>(d,
                                                       glyph.buffer[row * static_cast<unsigned>(glyph.pitch) + column]);
                        }
                    }
                }
            }
            pen += advance;
        }
        benchmark::DoNotOptimize(bitmap.data());
        hb_buffer_destroy(buffer);
    }

private:
    // The face and the blob point into this buffer, so it must not be resized while they exist.
    std::vector<char> data;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    hb_blob_t* blob = nullptr;
    hb_face_t* hbFace = nullptr;
    hb_font_t* hbFont = nullptr;
};

double referenceMilliseconds() {
    static const double ms = [] {
        PlainReference reference;
        // One run outside the clock, so that first-use costs stay out of the mean of the 20 timed
        // rounds.
        reference.run();
        constexpr int rounds = 20;
        const auto start = std::chrono::steady_clock::now();
        for (int round = 0; round < rounds; ++round) reference.run();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / rounds;
    }();
    return ms;
}

void BM_PlainHarfBuzzFreeType(benchmark::State& state) {
    PlainReference reference;
    for (auto _ : state) {
        reference.run();
    }
    // Counts characters, 1,000 per run, so the reported rate is characters per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_PlainHarfBuzzFreeType)->Unit(benchmark::kMillisecond);

void BM_SceneText(benchmark::State& state) {
    vorlith::WESceneFonts fonts;
    auto face = fonts.face("systemfont_arial");
    auto font = fonts.font(face, points);
    vorlith::WESceneTextStyle style;
    style.limitWidth = true;
    style.maxWidth = wrapWidth;
    std::int64_t bytes = 0;
    // Fetched before the loop, because the first call runs the whole reference measurement.
    const double reference = referenceMilliseconds();
    double total = 0;
    for (auto _ : state) {
        // Timed with the same wall clock as the reference, so that x_plain compares like with
        // like.
        const auto start = std::chrono::steady_clock::now();
        auto layout = vorlith::WESceneTextLayout::layout(mixedText(), style, font);
        auto raster = layout.raster({1, 1, 1});
        bytes = static_cast<std::int64_t>(raster.bytes.size());
        benchmark::DoNotOptimize(raster.bytes.data());
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    const double ms = total / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["ms"] = ms;
    state.counters["plain_ms"] = reference;
    state.counters["x_plain"] = ms / reference;
    // Reports the size the font really got, to be compared with the reference's 48.
    state.counters["ppem"] = font.ppem;
    state.counters["bitmap_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_SceneText)->Unit(benchmark::kMillisecond);

}  // namespace
