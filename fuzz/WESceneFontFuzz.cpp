// Feeds arbitrary bytes to the scene's font reading as a font file of the scene: the
// container check, FreeType and HarfBuzz over the bytes, the grid fitter's analysis, layout
// with shaping and fallback, and rasterising. A hostile font must be refused or read within
// bounds, never crash or hang.

#include "scene/text/WESceneFonts.h"
#include "scene/text/WESceneTextLayout.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlith;
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(data, data + size);
    if (size < WESceneFonts::minFileBytes || !WESceneFonts::isPlainSFNT(*bytes)) {
        return 0;
    }
    auto file = WESceneFontFile::open(bytes);
    if (!file) {
        return 0;
    }
    auto fitter = WESceneGridFit::make(file);
    WESceneFont font;
    font.font = {file, 20};
    font.ppem = 20;
    font.ascent = file->ascender() * 20 / static_cast<double>(std::max<std::int64_t>(1, file->unitsPerEm()));
    font.descent = file->descender() * 20 / static_cast<double>(std::max<std::int64_t>(1, file->unitsPerEm()));
    font.gridFit = fitter;
    WESceneTextStyle style;
    style.limitWidth = true;
    style.maxWidth = 200;
    auto layout = WESceneTextLayout::layout("Hamburgefonts o m\n\u00e9\u05e9 \u2026", style, font);
    if (!layout.isEmpty && layout.bitmapSize[0] * layout.bitmapSize[1] <= (1 << 22)) {
        auto raster = layout.raster({1, 1, 1});
        if (raster.bytes.size() !=
            static_cast<std::size_t>(layout.bitmapSize[0] * layout.bitmapSize[1] * (raster.rgba ? 4 : 1))) {
            std::abort();
        }
    }
    return 0;
}
