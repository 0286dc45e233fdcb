/*
 * Builds small scenes as JSON and texture bytes, runs the extraction on them and checks whether a
 * picture, a video or an exact reason text comes back. The helpers make matching pairs: `model`
 * stores a texture under a name and `imageObject` refers to that name, after which a test edits
 * the scene and extracts it. Scene coordinates grow upwards while picture rows grow downwards, so
 * on a 100-unit canvas at one pixel per unit scene y 80 is row 20. Reason texts are compared
 * nearly everywhere word for word, so a change of wording, number format or order of notes in the
 * extraction shows up here.
 */
#include "core/still/WESceneBackground.h"

#include "core/still/WESceneTestSupport.h"
#include "core/we/WEPackage.h"
#include "platform/image/ImageEncodingTestSupport.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <fstream>

namespace vorlith {
namespace {

using nlohmann::json;
using testing::TemporaryFolder;
using namespace testing::still;

// Four bytes make a pixel, so column x starts at byte 4x of its row: x = 30 reads bytes 120 to
// 123. Row 0 is the top of the picture. Neither coordinate is checked, so callers must stay inside
// the image.
std::array<int, 4> pixelAt(const platform::RgbaImage& image, std::int64_t x, std::int64_t row) {
    const auto p = image.row(row).subspan(static_cast<std::size_t>(x) * 4, 4);
    return {p[0], p[1], p[2], p[3]};
}

// A texture whose left half is red and right half blue, top row first.
std::vector<std::uint8_t> redBlueTexture(int width, int height) {
    // Two colours, not one, because a composite of a single flat colour is refused as a still. The
    // halves use integer division, so an odd width gives blue the extra column: width 5 makes 2
    // red and 3 blue.
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (x < width / 2)
                rgba.insert(rgba.end(), {255, 0, 0, 255});
            else
                rgba.insert(rgba.end(), {0, 0, 255, 255});
        }
    }
    return rawTexture(width, height, rgba);
}

// The image path must match the name given to `scene.model`, or the object is skipped with a "not
// found" note. The origin becomes text such as "50.000000 50.000000 0", and it is the centre of
// the quad unless the test sets another alignment.
json imageObject(const std::string& name, std::int64_t id, double x, double y) {
    return {{"id", id},
            {"name", name},
            {"image", "models/" + name + ".json"},
            {"origin", std::to_string(x) + " " + std::to_string(y) + " 0"}};
}

// The main path: a background, a half-transparent solid strip, a puppet and a tinted
// layer, checked at chosen pixels and written out for a person to look at.
TEST(WESceneBackgroundTests, DrawsAFixtureSceneAndWritesItAsPng) {
    // With no size passed to `model`, the quad takes the texture's 100 × 100, which fills the
    // canvas at one pixel per unit. That is what lets the checks below name pixels by scene
    // coordinates.
    SceneFiles scene;
    scene.model("back", redBlueTexture(100, 100));
    scene.object(imageObject("back", 1, 50, 50));
    // A green square of 20 units at the top-left, child of the background: its origin is
    // relative to the parent (placed at 50, 50).
    scene.model("green", plainTexture(4, 4, 0, 255, 0), {{"width", 20}, {"height", 20}});
    // Held by reference, so that the parent set on the next line lands in the scene and not in a
    // copy. The placement becomes (50 - 30, 50 + 30) = (20, 80), and the square covers x 10 to 30
    // and rows 10 to 30.
    auto& green = scene.object(imageObject("green", 2, -30, 30));
    green["parent"] = 1;
    // A white solid layer at half alpha across the bottom 10 units.
    scene.object({{"id", 3},
                  {"name", "strip"},
                  {"image", "models/util/solidlayer.json"},
                  {"size", "100 10"},
                  {"origin", "50 5"},
                  {"alpha", 0.5},
                  {"color", "1 1 1"}});
    // A yellow puppet triangle covering the top-right corner.
    scene.put("models/tri.mdl", puppetMesh({{0, 0, 0, 0}, {20, 0, 1, 0}, {20, 20, 1, 1}}, {0, 1, 2}));
    // The mesh vertices are offsets from the object's origin and are not centred on it. With the
    // origin at (75, 75) the corners land on (75, 75), (95, 75) and (95, 95).
    scene.model("tri", plainTexture(2, 2, 255, 255, 0), {{"puppet", "models/tri.mdl"}});
    scene.object(imageObject("tri", 4, 75, 75));
    // A full-canvas multiply adjustment at amount 0 changes nothing.
    scene.object({{"id", 5},
                  {"name", "adjust"},
                  {"image", "models/util/fullscreenlayer.json"},
                  {"colorBlendMode", 2},
                  {"alpha", 0.0001}});

    // The adjustment above needs an alpha over 0 to take part, since an object with alpha 0 gives
    // no step at all. At 0.0001 it can move a channel by at most 255 × 0.0001 = 0.0255, far below
    // one 8-bit level.
    const auto result = scene.extract();
    ASSERT_NE(result.image(), nullptr) << result.reason();
    const auto& still = result.image()->image;
    EXPECT_EQ(still.width(), 100);
    EXPECT_EQ(still.height(), 100);
    // This width is in scene units, while the image's own width is in pixels. They agree here
    // because the scale is 1; the zoom and scale test has them differ.
    EXPECT_EQ(result.image()->width, 100);
    EXPECT_DOUBLE_EQ(result.image()->transparency, 0);
    EXPECT_EQ(pixelAt(still, 30, 50), (std::array<int, 4>{255, 0, 0, 255}));      // red half
    EXPECT_EQ(pixelAt(still, 60, 50), (std::array<int, 4>{0, 0, 255, 255}));      // blue half
    EXPECT_EQ(pixelAt(still, 20, 20), (std::array<int, 4>{0, 255, 0, 255}));      // green square, scene (20, 80)
    // Row 95 lies in the strip's rows 90 to 99. White at half over red gives 255 in red and 127.5
    // in green and blue, which rounds up to 128.
    EXPECT_EQ(pixelAt(still, 30, 95), (std::array<int, 4>{255, 128, 128, 255}));  // white at half over red
    // The pixel centre is (93.5, 77.5) in the scene, or (18.5, 2.5) from the mesh origin. The
    // triangle holds points whose y offset is below their x offset, so this one is inside.
    EXPECT_EQ(pixelAt(still, 93, 22), (std::array<int, 4>{255, 255, 0, 255}));    // inside the triangle
    // Here the offset is (3.5, 16.5), on the other side of the diagonal but within the triangle's
    // bounding box. Blue shows that the box alone paints nothing.
    EXPECT_EQ(pixelAt(still, 78, 8), (std::array<int, 4>{0, 0, 255, 255}));       // above its diagonal

    const TemporaryFolder folder;
    const auto png =
        platform::testing::encodePng(std::vector<std::uint8_t>(still.pixels().begin(), still.pixels().end()), 100, 100);
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before its size is read below.
    std::ofstream(folder / "still.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    EXPECT_GT(std::filesystem::file_size(folder / "still.png"), 100u);
}

// A texture of gradients and a checker, so that neighbouring texels differ and every
// bilinear weight shows in the result.
std::vector<std::uint8_t> patternTexture(int width, int height, int seed) {
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The casts wrap modulo 256, so the gradients jump back to low values: x = 96 with
            // seed 1 gives 703, stored as 191. Alpha alternates in 3 × 3 blocks between 255 and 96
            // + seed, which leaves partly transparent texels for the blending to work on.
            rgba.insert(rgba.end(),
                        {static_cast<std::uint8_t>(x * 7 + seed * 31), static_cast<std::uint8_t>(y * 5 + seed),
                         static_cast<std::uint8_t>((x ^ y) + seed * 13),
                         static_cast<std::uint8_t>(((x / 3 + y / 3) % 2) != 0 ? 255 : 96 + seed)});
        }
    }
    return rawTexture(width, height, rgba);
}

// Every kind of canvas work at once: a scaled background, placed layers (turned, blended,
// tinted, half transparent), a solid strip under a blend, a puppet and two adjustments.
SceneFiles manyLayerScene() {
    SceneFiles scene;
    scene.scene["general"]["orthogonalprojection"] = {{"width", 240}, {"height", 150}};
    scene.model("back", patternTexture(97, 61, 1), {{"width", 240}, {"height", 150}});
    scene.object(imageObject("back", 1, 120, 75));
    // The remainders spread the features over the sprites: 0, 3 and 6 are turned, 1 and 5 get
    // blend modes 12 and 31, 2 and 6 are half transparent, and 4 and 7 stay plain. Sprite 3 is the
    // one that is tinted, and it is turned as well.
    for (int i = 0; i < 8; ++i) {
        const std::string name = "sprite" + std::to_string(i);
        scene.model(name, patternTexture(13 + i, 11 + 2 * i, i + 2), {{"width", 50 + 3 * i}, {"height", 37}});
        // Ids run from 10 to 17, clear of the background's 1 and of 40 to 43 below. Columns step
        // by 27 units and rows cycle through y 25, 70 and 115, so the sprites spread over the
        // whole height and meet several row bands.
        auto& object = scene.object(imageObject(name, 10 + i, 20 + i * 27, 25 + (i % 3) * 45));
        if (i % 3 == 0) object["angles"] = "0 0 " + std::to_string(0.2 + 0.3 * i);
        if (i % 4 == 1) object["colorBlendMode"] = i == 1 ? 12 : 31;
        if (i % 4 == 2) object["alpha"] = 0.6;
        if (i % 5 == 3) {
            const json pass = {{"constantshadervalues", {{"color", "0.2 0.5 1"}, {"alpha", 0.5}}}};
            // The explicit `json::array` keeps these lists arrays. A braced list whose entries are
            // all pairs starting with a string becomes an object instead, which is what the effect
            // and its pass rely on.
            object["effects"] = json::array({{{"file", "effects/tint/effect.json"}, {"passes", json::array({pass})}}});
        }
    }
    scene.object({{"id", 40},
                  {"name", "strip"},
                  {"image", "models/util/solidlayer.json"},
                  {"size", "240 30"},
                  {"origin", "120 70"},
                  {"alpha", 0.5},
                  {"color", "0.9 0.2 0.1"},
                  {"colorBlendMode", 11}});
    // Four triangles fan around the inner vertex 4. Its texture position (0.4, 0.6) is not in
    // proportion to its place in the square, so each triangle maps the texture differently and the
    // shared edges matter.
    scene.put("models/grid.mdl",
              puppetMesh({{0, 0, 0, 0}, {60, 0, 1, 0}, {60, 60, 1, 1}, {0, 60, 0, 1}, {30, 25, 0.4, 0.6}},
                         {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4}));
    scene.model("grid", patternTexture(31, 29, 9), {{"puppet", "models/grid.mdl"}});
    scene.object(imageObject("grid", 41, 150, 60));
    scene.object({{"id", 42},
                  {"name", "soft"},
                  {"image", "models/util/fullscreenlayer.json"},
                  {"colorBlendMode", 12},
                  {"alpha", 0.3}});
    scene.object({{"id", 43},
                  {"name", "warm"},
                  {"image", "models/util/fullscreenlayer.json"},
                  {"colorBlendMode", 30},
                  {"alpha", 0.2}});
    return scene;
}

// Canvas work runs in bands of rows on several threads; the still must not depend on how
// many took part, to the last bit.
TEST(WESceneBackgroundTests, ThreadsChangeNoBitOfTheStill) {
    SceneFiles scene = manyLayerScene();
    const auto read = scene.reader();
    // One thread gives the reference that the other runs are held to. The budget is the same in
    // each run, so a difference can come only from how the rows were shared out.
    const auto serial = WESceneBackground::extract("scene.json", read, std::int64_t{1} << 31, StillRowBands(1));
    ASSERT_NE(serial.image(), nullptr) << serial.reason();
    // Enough rows for several bands, and some transparency for the black underlay.
    EXPECT_GT(serial.image()->image.height(), 3 * StillRowBands::rowsPerBand);
    EXPECT_GT(serial.image()->transparency, 0);
    for (const unsigned threads : {2u, 3u, StillRowBands::maximumThreads}) {
        SCOPED_TRACE(threads);
        const auto parallel =
            WESceneBackground::extract("scene.json", read, std::int64_t{1} << 31, StillRowBands(threads));
        ASSERT_NE(parallel.image(), nullptr) << parallel.reason();
        // Compared through `EXPECT_TRUE`, so a mismatch reports a plain false instead of trying to
        // print two whole pictures.
        EXPECT_TRUE(parallel.image()->image == serial.image()->image);
        // Exact equality on purpose: a sum of floating-point values gathered in an order that
        // depends on the threads could differ in its last bits and has to fail here.
        EXPECT_EQ(parallel.image()->transparency, serial.image()->transparency);
    }
}

TEST(WESceneBackgroundTests, ReasonsOfScenesThatMakeNoStill) {
    // `build` changes a fresh default scene, which has a 100 × 100 canvas and no objects. Each
    // case therefore needs to spell out only what differs from that, and `name` merely labels a
    // failure.
    struct Case {
        const char* name;
        std::function<void(SceneFiles&)> build;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"no objects", [](SceneFiles&) {}, "no drawable layer"},
        {"no size", [](SceneFiles& s) { s.scene["general"]["orthogonalprojection"] = json::object(); },
         "no canvas size in the orthogonal projection"},
        {"no projection", [](SceneFiles& s) { s.scene["general"] = json::object(); },
         "not a 2D scene (no orthogonal projection)"},
        {"half unit wide",
         [](SceneFiles& s) {
             // One side out of range is enough to refuse the canvas; the height of 1080 is fine. A
             // positive size is not sufficient, as 0.5 is already too small.
             s.scene["general"]["orthogonalprojection"] = {{"width", 0.5}, {"height", 1080}};
         },
         "canvas size (0.5, 1080.0) is out of range"},
        {"too wide",
         [](SceneFiles& s) {
             // The limit `maximumCanvasSide` is 100000, so this is the first whole number past it.
             s.scene["general"]["orthogonalprojection"] = {{"width", 100001}, {"height", 5}};
         },
         "canvas size (100001.0, 5.0) is out of range"},
        {"huge canvas",
         [](SceneFiles& s) {
             // Pins the number format of the reason too: 2e5 is written out as 200000.0, while
             // 1e300 keeps its exponent.
             s.scene["general"]["orthogonalprojection"] = {{"width", 2e5}, {"height", 1e300}};
         },
         "canvas size (200000.0, 1e+300) is out of range"},
        {"adjustments only",
         [](SceneFiles& s) {
             // An adjustment works on what is already drawn, so alone it makes no picture. It is
             // not a failure either, hence no "skipped" note.
             s.object({{"image", "models/util/fullscreenlayer.json"}, {"colorBlendMode", 2}});
         },
         "no drawable layer"},
        {"five failures listed three",
         [](SceneFiles& s) {
             // All five models are absent, but the reason keeps the first three notes in scene
             // order and leaves out o3 and o4.
             for (int i = 0; i < 5; ++i)
                 s.object({{"name", "o" + std::to_string(i)}, {"image", "models/m" + std::to_string(i) + ".json"}});
         },
         "no drawable layer; skipped o0: models/m0.json not found; o1: models/m1.json not found; o2: "
         "models/m2.json not found"},
        {"unnamed object",
         [](SceneFiles& s) {
             // An object without a name is noted as "?". The model exists but is empty, and still
             // the blend mode is what gets reported, so the mode has to be judged before the lack
             // of a material.
             s.object({{"image", "models/x.json"}, {"colorBlendMode", 5}});
             s.put("models/x.json", "{}");
         },
         "no drawable layer; skipped ?: blend mode 5.0 isn't supported"},
        {"tenth of the canvas",
         [](SceneFiles& s) {
             // The quad spans x 0 to 10 over the full height: 1,000 of 10,000 square units, or
             // 10%.
             s.model("small", plainTexture(2, 2, 9, 9, 9), {{"width", 10}, {"height", 100}});
             s.object(imageObject("small", 1, 5, 50));
         },
         "image layers cover only 10% of the canvas"},
        {"flat grey",
         [](SceneFiles& s) {
             // The layer covers the whole canvas, so the coverage check passes and the flat-colour
             // check is the one that refuses it.
             s.model("grey", plainTexture(2, 2, 128, 128, 128), {{"width", 100}, {"height", 100}});
             s.object(imageObject("grey", 1, 50, 50));
         },
         "the composite is one flat colour (luminance 128/255)"},
        {"broken scene", [](SceneFiles& s) { s.scene = json::array(); }, "scene.json isn't a JSON object"},
        {"undecodable texture",
         [](SceneFiles& s) {
             // The object itself is well formed and becomes a layer; only decoding its texture
             // fails. That is why the reason says "no layer could be drawn" and not "no drawable
             // layer".
             s.model("bad", bytesOf("TEXV0005"), {{"width", 100}, {"height", 100}});
             s.object(imageObject("bad", 1, 50, 50));
         },
         "no layer could be drawn; skipped bad: materials/bad.tex: texture magic: no NUL within 16 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SceneFiles scene;
        c.build(scene);
        EXPECT_EQ(scene.extract().reason(), c.reason);
    }
}

TEST(WESceneBackgroundTests, BudgetChargesLayersAndAdjustments) {
    // A 100 × 100 pixel canvas: decoding the background's 10,000 texels, drawing its
    // 10,000-pixel box and the adjustment's 10,000 pixels.
    SceneFiles scene;
    scene.model("back", redBlueTexture(100, 100));
    scene.object(imageObject("back", 1, 50, 50));
    scene.object({{"name", "fx"}, {"image", "models/util/fullscreenlayer.json"}, {"colorBlendMode", 2}});
    // The budget may be used up exactly: 10,000 + 10,000 + 10,000 leaves 0 and each step still
    // fits.
    EXPECT_NE(scene.extract(30000).image(), nullptr);
    // One unit short: the adjustment is skipped, the still is still made.
    const auto shortResult = scene.extract(29999);
    EXPECT_NE(shortResult.image(), nullptr) << shortResult.reason();
    // The layer's box does not fit either.
    EXPECT_EQ(scene.extract(19999).reason(),
              "no layer could be drawn; skipped back: over the work limit for one scene; fx: over the work limit for "
              "one scene");
}

// Checks how the canvas rectangle and the pixel scale are chosen. Texture density raises the
// scale, the limit on the still's longer side lowers it, and zoom or "auto" changes the rectangle
// itself.
TEST(WESceneBackgroundTests, CanvasZoomAutoAndScale) {
    {
        // A 3840-pixel texture stretched over 1920 units: scale 2.
        SceneFiles scene;
        // The width is text and the height a number; both forms must be read alike.
        scene.scene["general"]["orthogonalprojection"] = {{"width", "1920"}, {"height", 1080}};
        // Only the horizontal density is high, 3840 / 1920 = 2; vertically it is 2 / 1080. The
        // denser direction decides, which gives 1920 × 2 by 1080 × 2 pixels.
        scene.model("back", redBlueTexture(3840, 2), {{"width", 1920}, {"height", 1080}});
        scene.object(imageObject("back", 1, 960, 540));
        const auto result = scene.extract();
        ASSERT_NE(result.image(), nullptr) << result.reason();
        EXPECT_EQ(result.image()->image.width(), 3840);
        EXPECT_EQ(result.image()->image.height(), 2160);
    }
    {
        // A 10,000 × 5,000 canvas caps the scale at 0.8192; zoom 2 halves the rectangle.
        SceneFiles scene;
        scene.scene["general"]["orthogonalprojection"] = {{"width", 10000}, {"height", 5000}};
        scene.model("back", redBlueTexture(16, 2), {{"width", 10000}, {"height", 5000}});
        scene.object(imageObject("back", 1, 5000, 2500));
        scene.object({{"image", "models/util/fullscreenlayer.json"}});
        // A second image layer covering a tenth, 8192 texels over 1000 units: density
        // capped to 1 pixel per unit, then to 8192 / 10000.
        scene.model("detail", redBlueTexture(8192, 2), {{"width", 1000}, {"height", 5000}});
        scene.object(imageObject("detail", 2, 500, 2500));
        auto result = scene.extract();
        ASSERT_NE(result.image(), nullptr) << result.reason();
        EXPECT_EQ(result.image()->image.width(), 8192);
        EXPECT_EQ(result.image()->image.height(), 4096);
    }
    {
        // Zoom 2 keeps the centre and halves the rectangle; zoom 0.5 changes nothing.
        SceneFiles scene;
        scene.scene["general"]["orthogonalprojection"] = {{"width", 1920}, {"height", 1080}};
        scene.model("back", redBlueTexture(4, 2), {{"width", 1920}, {"height", 1080}});
        scene.object(imageObject("back", 1, 960, 540));
        scene.scene["general"]["zoom"] = 2;
        auto result = scene.extract();
        ASSERT_NE(result.image(), nullptr) << result.reason();
        EXPECT_EQ(result.image()->width, 960);
        EXPECT_EQ(result.image()->height, 540);
        scene.scene["general"]["zoom"] = 0.5;
        result = scene.extract();
        ASSERT_NE(result.image(), nullptr) << result.reason();
        EXPECT_EQ(result.image()->width, 1920);
    }
    {
        // "auto": the first image layer's placed rectangle, origin included.
        SceneFiles scene;
        scene.scene["general"]["orthogonalprojection"] = {{"auto", true}};
        scene.model("back", redBlueTexture(8, 6), {{"width", 800}, {"height", 600}});
        auto& back = scene.object(imageObject("back", 1, 100, 50));
        // The origin is now the quad's lower left corner, so the rectangle is x 100 to 900 and y
        // 50 to 650. A canvas wrongly starting at (0, 0) would leave the top-left pixel checked
        // below outside the layer.
        back["alignment"] = "BottomLeft";
        const auto result = scene.extract();
        ASSERT_NE(result.image(), nullptr) << result.reason();
        EXPECT_EQ(result.image()->width, 800);
        EXPECT_EQ(result.image()->height, 600);
        EXPECT_EQ(pixelAt(result.image()->image, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
    }
}

// A video texture can't be drawn as a layer, but it can be the result itself when nothing else was
// drawn and its layer covers enough of the canvas. The share comes from the layer's quad, not from
// the video's 16 × 9 size.
TEST(WESceneBackgroundTests, VideoFallback) {
    SceneFiles scene;
    scene.model("video", videoTexture(sampleMp4, 16, 9), {{"width", 100}, {"height", 100}});
    scene.object(imageObject("video", 1, 50, 50));
    const auto result = scene.extract();
    ASSERT_NE(result.video(), nullptr) << result.reason();
    EXPECT_EQ(result.video()->data, sampleMp4);

    // With an image layer covering a tenth drawn, the video is dropped.
    scene.model("small", plainTexture(2, 2, 9, 9, 9), {{"width", 10}, {"height", 100}});
    scene.object(imageObject("small", 2, 5, 50));
    EXPECT_EQ(scene.extract().reason(),
              "image layers cover only 10% of the canvas; skipped video: materials/video.tex is a video texture");

    // A video covering 40%: no fallback.
    SceneFiles partial;
    // The quad covers x 0 to 40, so 40% is too little for the fallback and only the note about the
    // video remains.
    partial.model("video", videoTexture(sampleMp4, 16, 9), {{"width", 40}, {"height", 100}});
    partial.object(imageObject("video", 1, 20, 50));
    EXPECT_EQ(partial.extract().reason(),
              "no layer could be drawn; skipped video: materials/video.tex is a video texture");
}

TEST(WESceneBackgroundTests, ParentChainsDepthCyclesAndHiding) {
    // Builds a chain of image-less nodes 100, 101 and so on, each the child of the next, with the
    // drawable leaf under node 100. `cycle` points the last node back to 100, and `hideRoot` hides
    // that last node.
    const auto sceneWithChain = [](int ancestors, bool cycle, bool hideRoot) {
        SceneFiles scene;
        scene.model("back", redBlueTexture(4, 4), {{"width", 100}, {"height", 100}});
        for (int i = 0; i < ancestors; ++i) {
            json node = {{"id", 100 + i}};
            if (i + 1 < ancestors)
                node["parent"] = 100 + i + 1;
            else if (cycle)
                node["parent"] = 100;
            if (hideRoot && i + 1 == ancestors) node["visible"] = false;
            scene.object(node);
        }
        auto& leaf = scene.object(imageObject("back", 1, 50, 50));
        if (ancestors > 0) leaf["parent"] = 100;
        return scene.extract();
    };
    // The leaf counts as a round as well: 31 ancestors make 32, exactly `maximumParentRounds`, and
    // 32 ancestors make one too many.
    EXPECT_NE(sceneWithChain(31, false, false).image(), nullptr);
    EXPECT_EQ(sceneWithChain(32, false, false).reason(), "no drawable layer");
    // The nodes run 100, 101, 102 and back to 100 without reaching a root. The walk has to end all
    // the same, and the leaf is left out silently, just like one under a hidden ancestor.
    EXPECT_EQ(sceneWithChain(3, true, false).reason(), "no drawable layer");
    EXPECT_EQ(sceneWithChain(3, false, true).reason(), "no drawable layer");
    EXPECT_NE(sceneWithChain(3, false, false).image(), nullptr);
}

TEST(WESceneBackgroundTests, PuppetTriangleCap) {
    // Degenerate triangles cost nothing to draw; 524,288 triangles a mesh.
    const std::vector<std::uint16_t> indices(3 * 524288, 0);
    // A one-unit mesh: each puppet layer covers a ten-thousandth of the canvas.
    const auto meshWith = [&](std::size_t extra) {
        std::vector<std::uint16_t> all = indices;
        all.insert(all.end(), 3 * extra, 0);
        return puppetMesh({{0, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 1}, {0, 1, 0, 1}}, all);
    };
    SceneFiles scene;
    scene.model("back", redBlueTexture(4, 4), {{"width", 100}, {"height", 100}});
    scene.object(imageObject("back", 1, 50, 50));
    scene.put("models/a.mdl", meshWith(0));
    scene.model("a", plainTexture(1, 1, 1, 1, 1), {{"puppet", "models/a.mdl"}});
    // Both objects use the same mesh file, yet each counts in full: 2 × 524,288 is exactly
    // `maximumPuppetTriangles`, which is still allowed.
    scene.object({{"name", "first"}, {"image", "models/a.json"}});
    scene.object({{"name", "second"}, {"image", "models/a.json"}});
    EXPECT_NE(scene.extract().image(), nullptr);  // exactly 1,048,576

    // One triangle is the smallest mesh that can pass the limit, taking the total to 1,048,577.
    scene.put("models/b.mdl", puppetMesh({{0, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 1}}, {0, 1, 2}));
    scene.model("b", plainTexture(1, 1, 1, 1, 1), {{"puppet", "models/b.mdl"}});
    scene.object({{"name", "third"}, {"image", "models/b.json"}});
    scene.object({{"name", "fourth"}, {"image", "models/b.json"}});
    scene.object({{"name", "fifth"}, {"image", "models/a.json"}, {"alpha", 0}});  // no step at all
    scene.object({{"name", "tenth"}, {"image", "models/nothing.json"}});
    // Index 0 is the background, the first object added. The two remaining puppets cover 0.01%
    // each, which the reason shows as 0%, and the notes on third, fourth and tenth just fill its
    // three places.
    scene.scene["objects"].erase(0);  // no background: the reason shows the notes
    EXPECT_EQ(scene.extract().reason(),
              "image layers cover only 0% of the canvas; skipped third: puppet meshes over 1048576 triangles; "
              "fourth: puppet meshes over 1048576 triangles; tenth: models/nothing.json not found");
}

TEST(WESceneBackgroundTests, FolderEntryReadsLooseFilesBeforeThePackage) {
    const TemporaryFolder folder;
    SceneFiles scene;
    scene.model("back", redBlueTexture(4, 4), {{"width", 100}, {"height", 100}});
    scene.object(imageObject("back", 1, 50, 50));
    (void)scene.reader();
    // Everything in the package; a loose texture of another colour takes precedence.
    std::ofstream(folder / "scene.pkg", std::ios::binary)
        << std::string(reinterpret_cast<const char*>(package(scene.files).data()), package(scene.files).size());
    auto result = WESceneBackground::extract(folder.path(), "scene.json");
    ASSERT_NE(result.image(), nullptr) << result.reason();
    EXPECT_EQ(pixelAt(result.image()->image, 1, 1), (std::array<int, 4>{255, 0, 0, 255}));

    std::vector<std::uint8_t> greenBlack;
    // Four texels make a row, so i % 4 is the column: the left two are green and the right two
    // black. Pixel (1, 1) thus turns from red to green exactly when the loose file wins, and two
    // colours keep the picture from being refused as flat.
    for (int i = 0; i < 16; ++i)
        greenBlack.insert(greenBlack.end(), {0, static_cast<std::uint8_t>(i % 4 < 2 ? 255 : 0), 0, 255});
    const auto green = rawTexture(4, 4, greenBlack);
    folder.write("materials/back.tex", std::string(green.begin(), green.end()));
    folder.write("materials/other.tex", "x");
    result = WESceneBackground::extract(folder.path(), "scene.json");
    ASSERT_NE(result.image(), nullptr) << result.reason();
    EXPECT_EQ(pixelAt(result.image()->image, 1, 1), (std::array<int, 4>{0, 255, 0, 255}));

    // A loose file reached through a link out of the folder is absent: the package's is used.
    const TemporaryFolder outside;
    outside.write("back.tex", std::string(green.begin(), green.end()));
    std::filesystem::remove(folder / "materials/back.tex");
    // The old file is removed first because creating a link fails when the path exists. The link's
    // target is a valid green texture, so red below shows that it was not followed.
    std::filesystem::create_symlink(outside / "back.tex", folder / "materials/back.tex");
    result = WESceneBackground::extract(folder.path(), "scene.json");
    ASSERT_NE(result.image(), nullptr) << result.reason();
    EXPECT_EQ(pixelAt(result.image()->image, 1, 1), (std::array<int, 4>{255, 0, 0, 255}));

    // Package entry point, and a package holding only gifscene.json.
    const WEPackage opened(folder / "scene.pkg");
    EXPECT_NE(WESceneBackground::extract(opened).image(), nullptr);
    auto gif = scene.files;
    // With no scene.json in the package, gifscene.json is used in its place. When both are gone
    // the reason names scene.json.
    gif["gifscene.json"] = gif["scene.json"];
    gif.erase("scene.json");
    EXPECT_NE(WESceneBackground::extract(WEPackage(package(gif))).image(), nullptr);
    gif.erase("gifscene.json");
    EXPECT_EQ(WESceneBackground::extract(WEPackage(package(gif))).reason(), "scene.json not found");
}

TEST(WESceneBackgroundTests, HostileFolderInput) {
    const TemporaryFolder folder;
    // Both names are refused for their form, before any lookup, which is why the reason differs
    // from the "not found" of the plain absent name below.
    EXPECT_EQ(WESceneBackground::extract(folder.path(), "../scene.json").reason(),
              "unusable scene file \"../scene.json\"");
    EXPECT_EQ(WESceneBackground::extract(folder.path(), "/etc/passwd").reason(), "unusable scene file \"/etc/passwd\"");
    EXPECT_EQ(WESceneBackground::extract(folder.path(), "scene.json").reason(), "scene.json not found");
    folder.write("scene.pkg", "not a package");
    // Compares just the 11 characters of the prefix, as the rest is the package reader's own
    // wording.
    EXPECT_EQ(WESceneBackground::extract(folder.path(), "scene.json").reason().substr(0, 11), "scene.pkg: ");
    std::filesystem::remove(folder / "scene.pkg");

    // A model path leaving the folder is absent.
    const TemporaryFolder outside;
    outside.write("m.json", "{\"material\": \"x\"}");
    // When both temporary folders share a parent directory, this path leads to a file that really
    // exists. "Not found" then comes from keeping reads inside the folder and not from a wrong
    // path.
    json scene = {{"general", {{"orthogonalprojection", {{"width", 10}, {"height", 10}}}}},
                  {"objects", {{{"name", "evil"}, {"image", "../" + outside.path().filename().string() + "/m.json"}}}}};
    folder.write("scene.json", "\xEF\xBB\xBF" + scene.dump());  // with a byte order mark
    EXPECT_EQ(WESceneBackground::extract(folder.path(), "scene.json").reason(),
              "no drawable layer; skipped evil: ../" + outside.path().filename().string() + "/m.json not found");

    // Deep JSON nesting parses or fails as a reason, without exhausting the stack.
    folder.write("deep.json", std::string(100000, '[') + std::string(100000, ']'));
    EXPECT_EQ(WESceneBackground::extract(folder.path(), "deep.json").reason(), "deep.json isn't a JSON object");
    const std::string deepObject = "{\"general\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
    // 5,000 levels must parse, since the reason is about the missing projection and not about the
    // JSON. "general" is an array here, so it holds no projection.
    folder.write("deep2.json", deepObject);
    EXPECT_EQ(WESceneBackground::extract(folder.path(), "deep2.json").reason(),
              "not a 2D scene (no orthogonal projection)");
}

TEST(WESceneBackgroundTests, HostileHugeTrianglesStopAtTheBudget) {
    // Many overlapping full-canvas triangles: each charges its box, so the scene ends at
    // the budget with a note instead of running on.
    std::vector<std::uint16_t> indices;
    // Each triangle's box is the full 200 × 200 canvas, 40,000 pixels at one pixel per unit. All
    // 20,000 would cost 800 million, which the default budget of 2^31 would allow, so the test
    // passes 2,000,000, enough for about 50 boxes.
    for (int i = 0; i < 20000; ++i) indices.insert(indices.end(), {0, 1, 2});
    SceneFiles scene;
    scene.scene["general"]["orthogonalprojection"] = {{"width", 200}, {"height", 200}};
    scene.put("models/m.mdl", puppetMesh({{0, 0, 0, 0}, {200, 0, 1, 0}, {0, 200, 0, 1}}, indices));
    scene.model("m", plainTexture(200, 200, 200, 100, 50), {{"puppet", "models/m.mdl"}});
    scene.object({{"name", "mesh"}, {"image", "models/m.json"}});
    EXPECT_EQ(scene.extract(2000000).reason(),
              "no layer could be drawn; skipped mesh: over the work limit for one scene");
}

}  // namespace
}  // namespace vorlith
