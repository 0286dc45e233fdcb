#pragma once

// The text stage: fonts, text layout, grid fitting and rasters for text layers. It uses the
// graph, the load's files and the draw plan, never the draw builder, scripts or the frame.
//
// What the load takes from the text layers: the text object, its style and layout, fonts.

#include "scene/draw/WESceneDrawPlan.h"
#include "scene/text/WESceneFonts.h"
#include "scene/text/WESceneTextLayout.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

struct WESceneTextUpload {
    std::vector<std::uint8_t> bytes;
    std::array<std::int64_t, 2> size{0, 0};
    bool rgba = false;
};

// One text object; shared.
struct WESceneTextObject {
    std::int64_t object = 0;
    WESceneDraw draw;
    std::optional<WESceneDraw> colorDraw;  // used instead of `draw` when the bitmap is RGBA
    std::optional<std::int64_t> layer;
    std::string fontName;
    WESceneTextStyle style;
    std::string anchor;
    std::optional<std::array<double, 3>> background;
    bool scripted = false;      // its "text" is driven by a script
    bool followsLayer = false;  // a script places it by another layer: never drawn
    WESceneTextLayout layout;
    bool laidOut = false;
    std::optional<WESceneTextUpload> upload;
    // The uploaded bitmap (RGBA or one channel) and the bytes it counts against the budget.
    std::shared_ptr<platform::gpu::Texture> texture;
    bool rgba = false;
    std::int64_t textureBytes = 0;
    bool stale = true;                         // the texture does not show the current layout
    bool overBudget = false;                   // dropped because all text bitmaps together were too large
    std::shared_ptr<WESceneFonts::Face> face;  // the face named by `fontName`, once asked for
};

}  // namespace vorlith
