/*
 * Checks the frame encoder in two ways. The pixel tests build a small scene on a Vulkan device,
 * render a frame into a small drawable and compare the bytes read back with values worked out by
 * hand; the plain tests at the end inspect uniform blocks, the recorded log of encoder calls and
 * fields of the engine record. A pixel test first sets up the scene item, then calls load(), whose
 * callback fills the record with draws, layers and steps, and then asks for frames at chosen
 * times. Draws, uniform blocks and test colours are tied together by the draw id, which is an
 * index into the record's draw list.
 */
#include "scene/frame/WESceneFrameEncoder.h"

#include "core/still/WEStillCanvas.h"
#include "platform/gpu/BlendMode.h"
#include "platform/gpu/Library.h"
#include "platform/gpu/TextureDescriptor.h"
#include "scene/frame/WESceneFramePuppets.h"
#include "scene/frame/WESceneFrameTestSupport.h"
#include "scene/resources/WESceneVulkanTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace vorlith {
namespace {

namespace gpu = platform::gpu;
using Json = nlohmann::json;
using testing::scene::FrameScene;
using Source = WESceneDraw::Slot::Source;
using RGBA = std::array<double, 4>;

// Full-target quads: a uniform colour, a texture tinted by it, a texture inverted, and a
// one-channel coverage bitmap in the colour. The uniform block is buffer 1 of each stage.
constexpr const char* programs = R"(#pragma vorlith library glsl450
#pragma vorlith entry vertex quad_vertex
#version 450
layout(location = 0) out vec2 uv;
void main() {
    uint vid = uint(gl_VertexIndex);
    vec2 p = vec2(float(vid & 1u), float(vid >> 1u));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
    uv = vec2(p.x, 1.0 - p.y);
}
#pragma vorlith entry vertex skinned_vertex
#version 450
// A quad over the left half, moved by bone 0's translation (x and y of its last column).
layout(set = 0, binding = 1, std430) readonly buffer SkinBlock { vec4 g_Color; vec4 g_Bones[3]; };
layout(location = 0) out vec2 uv;
void main() {
    uint vid = uint(gl_VertexIndex);
    vec2 p = vec2(float(vid & 1u), float(vid >> 1u));
    gl_Position = vec4(p.x - 1.0 + g_Bones[2].y, p.y * 2.0 - 1.0 + g_Bones[2].z, 0.0, 1.0);
    uv = vec2(p.x, 1.0 - p.y);
}
#pragma vorlith entry fragment solid
#version 450
layout(location = 0) in vec2 uv;
layout(set = 1, binding = 1, std430) readonly buffer Block { vec4 g_Color; };
layout(location = 0) out vec4 result;
void main() { result = g_Color; }
#pragma vorlith entry fragment tinted
#version 450
layout(location = 0) in vec2 uv;
layout(set = 1, binding = 1, std430) readonly buffer Block { vec4 g_Color; };
layout(set = 1, binding = 32) uniform texture2D t;
layout(set = 1, binding = 64) uniform sampler s;
layout(location = 0) out vec4 result;
void main() { result = texture(sampler2D(t, s), uv) * g_Color; }
#pragma vorlith entry fragment inverted
#version 450
layout(location = 0) in vec2 uv;
layout(set = 1, binding = 32) uniform texture2D t;
layout(set = 1, binding = 64) uniform sampler s;
layout(location = 0) out vec4 result;
void main() {
    vec4 c = texture(sampler2D(t, s), uv);
    result = vec4(1.0 - c.rgb, c.a);
}
#pragma vorlith entry fragment glyphs
#version 450
layout(location = 0) in vec2 uv;
layout(set = 1, binding = 1, std430) readonly buffer Block { vec4 g_Color; };
layout(set = 1, binding = 32) uniform texture2D t;
layout(set = 1, binding = 64) uniform sampler s;
layout(location = 0) out vec4 result;
void main() { result = vec4(g_Color.rgb, g_Color.a * texture(sampler2D(t, s), uv).r); }
)";

// Writes each draw's colour after the frame's own per-draw values.
class ColouredEncoder : public WESceneFrameEncoder {
public:
    // Keyed by draw id. The id is used directly as an index into the driver's blocks, so it must
    // be that of a draw in the loaded record.
    std::map<std::int64_t, RGBA> colours;
    void update(WESceneFrameDriver& driver, const WESceneFrame& frame) override {
        // The base update has to run first: it writes the frame's own values, and the colours go
        // over them. Other uniforms, such as the bones of the puppet test, keep what the base
        // wrote.
        WESceneFrameEncoder::update(driver, frame);
        for (const auto& [id, c] : colours) {
            (void)driver.blocks()[static_cast<std::size_t>(id)].set(
                "g_Color", {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]),
                            static_cast<float>(c[3])});
        }
    }
};

// A scene of `objects` image objects drawn by generated draws on the Vulkan device.
struct PixelScene {
    FrameScene scene;
    // Not owned: the object belongs to the scene once load() has handed it over. It is null before
    // load(), so draw() with a colour works only from the load callback onwards.
    ColouredEncoder* encoder = nullptr;
    std::shared_ptr<gpu::Library> library;
    // Keyed by vertex name, fragment name and blend. The colour format is the same for all
    // pipelines made here, so it is not part of the key.
    std::map<std::string, std::shared_ptr<gpu::RenderPipelineState>> pipelines;

    // Read again on each call of texts(), so rewriting the scene file keeps the same number of
    // objects.
    int objects = 0;
    std::string clearColor;

    PixelScene(std::shared_ptr<gpu::Device> device, int count, std::string clear = "0 0 1")
        : objects(count), clearColor(std::move(clear)) {
        // The device must be in place before the library is made from it below. The scene file
        // written here has no extras; a test that needs some calls texts() again before load().
        scene.item.device = std::move(device);
        texts({});
        library = scene.item.device->makeLibrary(programs);
    }

    // The scene file, with extra members for the first objects.
    void texts(const std::vector<Json>& extras) {
        std::vector<Json> list;
        for (int i = 0; i < objects; ++i) {
            // Objects past the end of the list get an empty JSON object, and extras beyond the
            // object count are ignored.
            const auto extra =
                static_cast<std::size_t>(i) < extras.size() ? extras[static_cast<std::size_t>(i)] : Json::object();
            // The first argument counts from 1, while the draws, layers and texts in the record
            // refer to objects by an index from 0.
            list.push_back(testing::scene::imageObject(i + 1, "o" + std::to_string(i), extra));
        }
        Json json = testing::scene::sceneJSON(list);
        // Bloom is off in the file, so the bloom test switches it on in the record itself.
        json["general"]["bloom"] = false;
        json["general"]["clearcolor"] = clearColor;
        scene.item.scene(json);
    }

    std::shared_ptr<gpu::RenderPipelineState> pipeline(const std::string& fragment, WESceneBlend blend,
                                                       const std::string& vertex = "quad_vertex") {
        // Indexing inserts a null entry on the first request, and the reference lets the new state
        // be stored straight into the cache below. If creation gave null, the next request would
        // try again.
        auto& held = pipelines[vertex + fragment + std::string(toString(blend))];
        if (held) return held;
        gpu::RenderPipelineDescriptor descriptor;
        descriptor.vertexFunction = library->makeFunction(vertex);
        descriptor.fragmentFunction = library->makeFunction(fragment);
        descriptor.colorAttachment = colorAttachment(blend, gpu::PixelFormat::rgba8Unorm);
        held = scene.item.device->makeRenderPipelineState(descriptor);
        return held;
    }

    // A draw of `object` by `fragment`; colour-reading programs get their colour.
    WESceneDraw draw(WESceneEngineCore::Record& r, std::int64_t object, const std::string& fragment, WESceneBlend blend,
                     const std::optional<RGBA>& colour, std::vector<WESceneDraw::Slot> slots = {}) {
        WESceneDraw d;
        // Taken before the push, so the id equals the index the draw gets in r.draws. Ids follow
        // the order of creation, not the order of drawing, which comes from the steps and layers.
        d.id = static_cast<std::int64_t>(r.draws.size());
        d.object = object;
        // All draws declare g_Color, even those whose fragment program does not read it, so a
        // colour can be set on a draw by its id alone.
        d.program = testing::scene::frameProgram({{"g_Color", "float4"}});
        d.pipeline = pipeline(fragment, blend);
        d.blend = blend;
        // Four vertices: indices 0 to 3 give the corners (0,0), (1,0), (0,1) and (1,1) through the
        // low bit and the bit above it.
        d.count = 4;
        d.slots = std::move(slots);
        r.draws.push_back(d);
        if (colour) encoder->colours[d.id] = *colour;
        // The caller gets a copy. A test that changes it afterwards must store it back at
        // r.draws[d.id], or the record keeps the old draw.
        return d;
    }

    // The payload is an index whose meaning depends on the source: an effect buffer for
    // Source::buffer, a layer for Source::layer. The tests leave it at 0 for the sources that need
    // none.
    static WESceneDraw::Slot reads(Source source, std::int64_t payload = 0) {
        WESceneDraw::Slot slot;
        slot.source = source;
        slot.payload = payload;
        return slot;
    }

    void load(const std::function<void(PixelScene&, WESceneEngineCore::Record&)>& build) {
        auto steps = std::make_unique<ColouredEncoder>();
        // Set before scene.load() because the build callback reaches this object through draw().
        // The raw pointer stays usable after the move, since only ownership changes hands.
        encoder = steps.get();
        scene.load([&](WESceneEngineCore::Record& r) { build(*this, r); }, std::move(steps));
    }

    // One frame into a drawable of that size; its pixels.
    std::vector<std::uint8_t> frame(double time, std::uint32_t width = 4, std::uint32_t height = 4) {
        return scene.pixels(time, width, height);
    }
};

// Effects, buffers and reads stay at their defaults, so a test adds just what it exercises.
WESceneLayer layerOf(std::int64_t object, const WESceneDraw& base, const WESceneDraw& composite) {
    WESceneLayer layer;
    layer.object = object;
    layer.base = base;
    layer.composite = composite;
    return layer;
}

std::array<int, 4> pixel(const std::vector<std::uint8_t>& bytes, std::uint32_t width, std::uint32_t x,
                         std::uint32_t y) {
    // Rows are tightly packed at four bytes a pixel. With a width of 4, pixel (1, 2) starts at
    // byte (2 * 4 + 1) * 4 = 36. The coordinates are not checked, so they must lie inside the
    // image.
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
    return {bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]};
}

void expectPixel(const std::array<int, 4>& got, const RGBA& wanted, int tolerance = 1) {
    for (std::size_t k = 0; k < 4; ++k) {
        // Clamping mirrors an 8-bit normalised target, so a wanted sum above 1 means 255. The
        // tolerance of one step absorbs differences in how halves are rounded.
        EXPECT_NEAR(got[k], std::lround(std::clamp(wanted[k], 0.0, 1.0) * 255), tolerance) << "channel " << k;
    }
}

// The value a colour has after being stored in an 8-bit channel: 0.5 becomes 128/255, about 0.502.
// Expectations apply it once for each intermediate target, because a later pass reads the rounded
// value.
double byte(double v) { return std::round(v * 255) / 255; }

class WESceneFrameEncoderPixels : public testing::scene::VulkanSceneTest {};

// A layer of one colour composited over the blue clear in each blend mode: the drawable
// shows what the blend equations give (the present pass makes it opaque).
TEST_F(WESceneFrameEncoderPixels, LayerInEachBlendMode) {
    const RGBA top{0.8, 0.4, 0.2, 0.5};
    // Rounded because the base draw stores the colour in the layer's 8-bit image before the
    // composite blends it. The blend factor is therefore 128/255, not 0.5.
    const double a = byte(top[3]);
    const RGBA s{byte(top[0]), byte(top[1]), byte(top[2]), a};
    struct Case {
        WESceneBlend blend;
        RGBA scene;  // the scene target's value, before present drops alpha
    };
    // Worked against the opaque blue clear. For translucent, red is 0.8 * 0.502 = 0.40, blue is
    // 0.2 * 0.502 + 0.498 = 0.60, and alpha is 0.252 + 0.498 = 0.75 because the source alpha is
    // multiplied by itself. The over mode takes the source colour unmultiplied, so its blue is 0.2
    // + 0.498 = 0.70. Additive blue passes 1 and saturates.
    const Case cases[] = {
        {WESceneBlend::opaque, {s[0], s[1], s[2], 1}},
        {WESceneBlend::overwrite, s},
        {WESceneBlend::translucent, {s[0] * a, s[1] * a, s[2] * a + (1 - a), a * a + (1 - a)}},
        {WESceneBlend::additive, {s[0] * a, s[1] * a, 1, 1}},
        {WESceneBlend::over, {s[0], s[1], s[2] + (1 - a), 1}},
        {WESceneBlend::sceneTranslucent, {s[0] * a, s[1] * a, s[2] * a + (1 - a), 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(toString(c.blend)));
        PixelScene pixels(device, 1);
        pixels.load([&](PixelScene& p, WESceneEngineCore::Record& r) {
            // The base overwrites the layer's image with the colour, and the composite multiplies
            // that image by white, which leaves it unchanged. The case's blend mode is thus the
            // one thing that differs between runs.
            const auto base = p.draw(r, 0, "solid", WESceneBlend::overwrite, top);
            const auto composite =
                p.draw(r, 0, "tinted", c.blend, RGBA{1, 1, 1, 1}, {PixelScene::reads(Source::previous)});
            r.layers = {layerOf(0, base, composite)};
            // Maps an object index to its layer index, while the step below names the layer to
            // draw.
            r.layerOfObject = {{0, 0}};
            r.steps = {WESceneLayerStep{0}};
        });
        const auto frame = pixels.frame(0.5);
        expectPixel(pixel(frame, 4, 1, 2), {c.scene[0], c.scene[1], c.scene[2], 1});
        // The drawable has lost the scene's alpha, so modes that differ in alpha alone, such as
        // translucent and sceneTranslucent, can be told apart only in the scene target.
        const auto& target = pixels.scene.engine->record().sceneTarget;
        expectPixel(pixel(target->inspectLevel(0), 4, 3, 0), c.scene);
        EXPECT_EQ(pixels.scene.engine->record().activity.layersRendered, 1);
    }
}

// Where the still renderer draws the same layer (a solid fill, normal or additive, over an
// opaque background), the live frame agrees with it.
TEST_F(WESceneFrameEncoderPixels, LiveFrameAgreesWithTheStill) {
    const RGBA top{0.8, 0.4, 0.2, 0.5};
    const std::pair<WESceneBlend, WEStillCanvas::Blend> modes[] = {
        {WESceneBlend::sceneTranslucent, WEStillCanvas::Blend::normal()},
        {WESceneBlend::additive, WEStillCanvas::Blend::additive()},
    };
    for (const auto& [liveMode, stillMode] : modes) {
        const WESceneBlend live = liveMode;
        const WEStillCanvas::Blend still = stillMode;
        SCOPED_TRACE(std::string(toString(live)));
        // The same colour as the canvas background filled below. It is opaque and not a pure
        // primary, so a wrong weight on the background would show in red and green as well.
        PixelScene pixels(device, 1, "0.2 0.6 1");
        pixels.load([&](PixelScene& p, WESceneEngineCore::Record& r) {
            const auto base = p.draw(r, 0, "solid", WESceneBlend::overwrite, top);
            const auto composite =
                p.draw(r, 0, "tinted", live, RGBA{1, 1, 1, 1}, {PixelScene::reads(Source::previous)});
            r.layers = {layerOf(0, base, composite)};
            r.layerOfObject = {{0, 0}};
            r.steps = {WESceneLayerStep{0}};
        });
        const auto frame = pixels.frame(0.5);

        WEStillCanvas canvas(Rect{0, 0, 4, 4}, 1.0);
        const StillTransform identity;
        canvas.fill(Rect{0, 0, 4, 4}, identity, {0.2f * 255, 0.6f * 255, 255, 255}, WEStillCanvas::Blend::normal());
        // The canvas is given the colour multiplied by its alpha, on a 0 to 255 scale: 102, 51,
        // 25.5 and 127.5. In normal mode red becomes 102 + 51 * 0.5 = 127.5, and the live frame
        // gives about 127.8.
        canvas.fill(Rect{0, 0, 4, 4}, identity,
                    {static_cast<float>(top[0] * top[3] * 255), static_cast<float>(top[1] * top[3] * 255),
                     static_cast<float>(top[2] * top[3] * 255), static_cast<float>(top[3] * 255)},
                    still);
        const auto& bitmap = canvas.bitmap();
        for (const auto& [x, y] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}, {2, 1}, {3, 3}}) {
            const auto got = pixel(frame, 4, x, y);
            // Uses the bitmap's own width for the row length instead of assuming that it equals
            // the drawable's.
            const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(bitmap.width()) + x) * 4;
            // Alpha is left out of the comparison. Two steps are allowed because the live path
            // rounds in the layer image and again in the target, while the canvas rounds in its
            // own way.
            for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(got[k], bitmap.pixels()[at + k], 2) << x << "," << y;
        }
    }
}

// Two result-writing passes: a tint, then an inversion, in that order.
TEST_F(WESceneFrameEncoderPixels, EffectChainOfTwoPasses) {
    PixelScene pixels(device, 1);
    pixels.load([](PixelScene& p, WESceneEngineCore::Record& r) {
        const auto base = p.draw(r, 0, "solid", WESceneBlend::overwrite, RGBA{0.2, 0.4, 0.6, 1});
        const auto tint =
            p.draw(r, 0, "tinted", WESceneBlend::overwrite, RGBA{0.5, 1, 1, 1}, {PixelScene::reads(Source::previous)});
        const auto invert =
            p.draw(r, 0, "inverted", WESceneBlend::overwrite, std::nullopt, {PixelScene::reads(Source::previous)});
        const auto composite =
            p.draw(r, 0, "tinted", WESceneBlend::overwrite, RGBA{1, 1, 1, 1}, {PixelScene::reads(Source::previous)});
        WESceneLayer layer = layerOf(0, base, composite);
        WESceneEffect effect;
        // Neither pass names a target, so each writes the layer's result, and the next reader of
        // Source::previous sees it.
        effect.passes = {{tint}, {invert}};
        layer.effects = {effect};
        r.layers = {layer};
        r.layerOfObject = {{0, 0}};
        // One list per layer, holding indices into that layer's effects: layer 0 shows its effect
        // 0.
        r.showing = {{0}};
        r.steps = {WESceneLayerStep{0}};
    });
    const auto frame = pixels.frame(0.5);
    // Red tells the order of the passes: tint then invert gives 1 - 0.2 * 0.5 = 0.9, whereas
    // invert then tint would give 0.8 * 0.5 = 0.4. Green and blue have a tint of 1 and come out
    // the same either way.
    const double tinted = byte(byte(0.2) * 0.5);
    expectPixel(pixel(frame, 4, 2, 2), {1 - tinted, 1 - byte(0.4), 1 - byte(0.6), 1});
    const auto& r = pixels.scene.engine->record();
    // Only the two passes of the effect count here; the base and composite draws do not.
    EXPECT_EQ(r.activity.effectPasses, 2);
    EXPECT_EQ(r.activity.layersRendered, 1);
}

// A pass the layer record sends into a half-size effect buffer, read back by the next pass
// through the buffer's slot: the layer's image only changes through the second pass.
TEST_F(WESceneFrameEncoderPixels, EffectPassIntoABufferReadByTheNext) {
    PixelScene pixels(device, 1);
    pixels.load([](PixelScene& p, WESceneEngineCore::Record& r) {
        // Black, so that a second pass reading the layer's image instead of the buffer would give
        // black and fail.
        const auto base = p.draw(r, 0, "solid", WESceneBlend::overwrite, RGBA{0, 0, 0, 1});
        const auto composite =
            p.draw(r, 0, "tinted", WESceneBlend::overwrite, RGBA{1, 1, 1, 1}, {PixelScene::reads(Source::previous)});
        const auto fill = p.draw(r, 0, "solid", WESceneBlend::overwrite, RGBA{0.2, 0.6, 0.4, 1});
        const auto sample =
            p.draw(r, 0, "tinted", WESceneBlend::overwrite, RGBA{1, 0.5, 1, 1}, {PixelScene::reads(Source::buffer, 0)});
        WESceneLayer layer = layerOf(0, base, composite);
        WESceneLayer::Buffer buffer;
        // A divisor, so 2 means half the size in each direction. The fill is uniform, and the
        // change of size does not alter the expected colour.
        buffer.fbo.scale = 2;
        layer.buffers = {buffer};
        WESceneEffect effect;
        WESceneEffect::Pass into(fill);
        // An index into layer.buffers. With a target set, the pass writes there and leaves the
        // layer's image as the base drew it.
        into.target = 0;
        effect.passes = {into, {sample}};
        effect.endBuffer = 1;
        layer.effects = {effect};
        r.layers = {layer};
        r.layerOfObject = {{0, 0}};
        r.showing = {{0}};
        r.steps = {WESceneLayerStep{0}};
    });
    const auto frame = pixels.frame(0.5);
    // Only green is halved, by the second pass's tint: 0.6 becomes 0.3. Red and blue arrive as the
    // first pass wrote them, which shows that both passes ran.
    expectPixel(pixel(frame, 4, 1, 2), {byte(0.2), byte(byte(0.6) * 0.5), byte(0.4), 1});
    EXPECT_EQ(pixels.scene.engine->record().activity.effectPasses, 2);
}

// A hidden layer another layer reads: rendered once, first, for the reader's effect pass,
// which samples it; its own composite is not drawn.
TEST_F(WESceneFrameEncoderPixels, ReadLayerRendersFirstAndOnce) {
    PixelScene pixels(device, 2);
    pixels.load([](PixelScene& p, WESceneEngineCore::Record& r) {
        const auto readBase = p.draw(r, 0, "solid", WESceneBlend::overwrite, RGBA{1, 0, 0, 1});
        // Green appears nowhere in the expected image, so it would give away a composite drawn for
        // the hidden layer.
        const auto readComposite = p.draw(r, 0, "solid", WESceneBlend::overwrite, RGBA{0, 1, 0, 1});
        WESceneLayer read = layerOf(0, readBase, readComposite);
        read.referenced = true;
        const auto base = p.draw(r, 1, "solid", WESceneBlend::overwrite, RGBA{0, 0, 0, 1});
        const auto sample =
            p.draw(r, 1, "tinted", WESceneBlend::overwrite, RGBA{1, 1, 1, 1}, {PixelScene::reads(Source::layer, 0)});
        const auto composite =
            p.draw(r, 1, "tinted", WESceneBlend::overwrite, RGBA{1, 1, 1, 1}, {PixelScene::reads(Source::previous)});
        WESceneLayer reader = layerOf(1, base, composite);
        WESceneEffect effect;
        effect.passes = {{sample}};
        reader.effects = {effect};
        // Names layer 0 as something this layer needs, matching the payload of the sampling slot
        // above. The flag set on the read layer is the other half of the link.
        reader.reads = {0};
        r.layers = {read, reader};
        r.layerOfObject = {{0, 0}, {1, 1}};
        r.showing = {{}, {0}};
        // The reader's step comes first on purpose: the read layer must be rendered early because
        // of the dependency, not because of its place in the steps. When its own step arrives, it
        // must not be rendered again.
        r.steps = {WESceneLayerStep{1}, WESceneLayerStep{0}};
        r.states[0].visible = false;
    });
    const auto frame = pixels.frame(0.5);
    expectPixel(pixel(frame, 4, 1, 1), {1, 0, 0, 1});
    const auto& r = pixels.scene.engine->record();
    // One rendering for each layer. A count of 3 would mean that the read layer was rendered both
    // for its reader and at its own step.
    EXPECT_EQ(r.activity.layersRendered, 2);
    EXPECT_EQ(r.activity.effectPasses, 1);
}

// Bloom: three passes at a quarter and eighths of the output, each halving what it reads;
// the present pass adds the glow to the scene.
TEST_F(WESceneFrameEncoderPixels, BloomAddsTheGlow) {
    PixelScene pixels(device, 1);
    pixels.load([](PixelScene& p, WESceneEngineCore::Record& r) {
        r.steps = {p.draw(r, 0, "solid", WESceneBlend::overwrite, RGBA{0.4, 0.4, 0.4, 1})};
        // Starts from an empty list, so that the three passes pushed here are the only ones
        // whatever the record held.
        r.bloomPasses.clear();
        for (int i = 0; i < 3; ++i) {
            // The object is -1 because a bloom pass belongs to no scene object. The draw still
            // gets an id and a uniform block like the others.
            r.bloomPasses.push_back(p.draw(r, -1, "tinted", WESceneBlend::overwrite, RGBA{0.5, 0.5, 0.5, 1},
                                           {PixelScene::reads(Source::previous)}));
        }
        r.bloomOn = true;
    });
    // At 8 by 8 pixels the quarter size is 2 by 2 and the eighth size 1 by 1, which is why the
    // glow's width is checked to be 1 below.
    const auto frame = pixels.frame(0.5, 8, 8);
    // Each byte() stands for one stored target: the scene at 0.4, then about 0.2, 0.1 and 0.05
    // after the three passes. The sum shown is therefore about 0.45.
    const double glow = byte(byte(byte(byte(0.4) * 0.5) * 0.5) * 0.5);
    expectPixel(pixel(frame, 8, 4, 4), {byte(0.4) + glow, byte(0.4) + glow, byte(0.4) + glow, 1});
    const auto& r = pixels.scene.engine->record();
    ASSERT_TRUE(r.glow);
    EXPECT_EQ(r.glow->width(), 1u);
    EXPECT_TRUE(r.activity.bloomDrawn);
}

// A sprite sheet of three frames of 0.1 s on three pages: the page shown follows the time.
TEST_F(WESceneFrameEncoderPixels, SpriteSheetAtChosenTimes) {
    PixelScene pixels(device, 1, "0 0 0");
    const std::vector<std::vector<std::uint8_t>> colours = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
    pixels.load([&](PixelScene& p, WESceneEngineCore::Record& r) {
        std::vector<WETextureFrame> frames;
        std::vector<WESceneTexture> pages;
        gpu::SamplerDescriptor linear;
        linear.minFilter = linear.magFilter = gpu::SamplerMinMagFilter::linear;
        for (std::int64_t i = 0; i < 3; ++i) {
            // The page index comes first and the duration second, so the three frames make a cycle
            // of 0.3 s.
            frames.push_back({i, 0.1, 0, 0, 1, 0, 0, 1});
            WESceneTexture page;
            // A single texel per page gives one colour at any coordinate, so neither the filter
            // nor the position on the quad affects the result.
            page.texture = testing::scene::makeFilledTexture(*p.scene.item.device, gpu::PixelFormat::rgba8Unorm, 1, 1,
                                                             colours[static_cast<std::size_t>(i)]);
            page.sampler = p.scene.item.device->makeSamplerState(linear);
            pages.push_back(page);
        }
        WESceneDraw::Slot slot = PixelScene::reads(Source::texture);
        slot.texture = pages[0];
        auto d = p.draw(r, 0, "tinted", WESceneBlend::overwrite, RGBA{1, 1, 1, 1}, {slot});
        d.sheet = WESceneSheet(frames, pages);
        // The sheet was set on the returned copy, so the draw is stored back. The step below takes
        // its own copy and has to be made after the sheet is set.
        r.draws[static_cast<std::size_t>(d.id)] = d;
        r.steps = {d};
        r.dynamicDraws = {d.id};
    });
    // 0.35 is past the 0.3 s cycle and wraps to 0.05, the first page. 0.15 then goes back in time,
    // so the page must follow from the time given and not from the previous frame.
    const std::pair<double, int> times[] = {{0.05, 0}, {0.25, 2}, {0.35, 0}, {0.15, 1}};
    for (const auto& [time, page] : times) {
        SCOPED_TRACE(time);
        const auto frame = pixels.frame(time);
        const auto& c = colours[static_cast<std::size_t>(page)];
        expectPixel(pixel(frame, 4, 1, 1), {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, 1});
        EXPECT_EQ(pixels.scene.engine->record().pages[0], page);
    }
}

// A text laid out and rasterised in the frame's text step, uploaded and drawn in its colour.
TEST_F(WESceneFrameEncoderPixels, TextDrawsItsBitmap) {
    PixelScene pixels(device, 1, "0 0 0");
    // Rewrites the scene file so that object 0 has a text. This must come before load().
    pixels.texts({{{"text", "Hi"}}});
    // Layout and raster come from the fake, which makes the bitmap known without a font: 4 by 1
    // pixels.
    pixels.scene.item.fake->layOut = [](WESceneTextObject& text) {
        text.layout.isEmpty = false;
        text.layout.bitmapSize = {4, 1};
        text.layout.glyphCount = 2;
    };
    // One coverage byte for each pixel of that bitmap: the left half is covered, the right half is
    // empty. The quad stretches it over the whole target, so column 0 shows the text colour and
    // column 3 the black clear.
    pixels.scene.item.fake->rasterBytes = {255, 255, 0, 0};
    pixels.load([](PixelScene& p, WESceneEngineCore::Record& r) {
        auto text = std::make_shared<WESceneTextObject>();
        text->object = 0;
        text->draw =
            p.draw(r, 0, "glyphs", WESceneBlend::translucent, RGBA{1, 0.5, 0, 1}, {PixelScene::reads(Source::text)});
        r.texts = {text};
        r.textOfObject = {{0, 0}};
        r.steps = {WESceneTextStep{0}};
    });
    const auto frame = pixels.frame(0.5);
    expectPixel(pixel(frame, 4, 0, 1), {1, 0.5, 0, 1});
    expectPixel(pixel(frame, 4, 3, 1), {0, 0, 0, 1});
    // References into the live record, so the checks after the second frame see its new state
    // without fetching them again.
    const auto& r = pixels.scene.engine->record();
    const auto& text = *r.texts[0];
    ASSERT_TRUE(text.texture);
    // The frame must clear both marks once the texture holds the bitmap; otherwise the next frame
    // would repeat the work.
    EXPECT_FALSE(text.upload);
    EXPECT_FALSE(text.stale);
    EXPECT_EQ(text.textureBytes, 4);
    EXPECT_EQ(r.textBytes, 4);
    EXPECT_EQ(r.activity.textRasters, 1);

    // Nothing changed: no new layout, raster or texture.
    const auto texture = text.texture;
    pixels.frame(0.6);
    EXPECT_EQ(text.texture, texture);
    // The counter covers a single frame, so it falls back to 0 when the text is reused. The
    // unchanged texture pointer above shows that no replacement was made either.
    EXPECT_EQ(r.activity.textRasters, 0);
}

// A puppet of one bone whose clip moves it one clip unit right over one second: the quad it
// skins sits where the pose at each time puts it.
TEST_F(WESceneFrameEncoderPixels, PuppetAtAPose) {
    PixelScene pixels(device, 1, "0 0 0");
    // Installs the puppet functions as services through the engine's arguments, so it has to be
    // set before load().
    pixels.scene.item.adjust = [](WESceneEngineCore::Arguments& arguments) {
        arguments.services->layerInputs = scenepuppet::layerInputs;
        arguments.services->pose = scenepuppet::poseLayers;
    };
    pixels.load([](PixelScene& p, WESceneEngineCore::Record& r) {
        auto d = p.draw(r, 0, "solid", WESceneBlend::overwrite, RGBA{0, 1, 0, 1});
        auto program = testing::scene::frameProgram({{"g_Color", "float4"}});
        WEShaderProgram::Uniform bones;
        bones.name = "g_Bones";
        bones.type = "float4";
        bones.arrayCount = 3;
        // The bones follow g_Color, which fills the first 16 bytes: three float4 of 16 bytes make
        // 48, and the block totals 64. This must match SkinBlock in the vertex program, which
        // reads floats 9 and 10 of the twelve as the translation.
        bones.offset = 16;
        bones.size = 48;
        bones.stride = 16;
        program->uniforms.push_back(bones);
        program->uniformBufferSize = 64;
        d.program = program;
        // Replaces the pipeline that draw() chose. The solid fragment program reads only g_Color
        // at the start of the block, so the longer block serves both stages.
        d.pipeline = p.pipeline("solid", WESceneBlend::overwrite, "skinned_vertex");
        r.draws[static_cast<std::size_t>(d.id)] = d;
        r.steps = {d};

        WEPuppetSkeleton::Bone bone;
        bone.name = "root";
        bone.local = sceneIdentity();
        WEPuppetSkeleton::Animation clip;
        clip.id = 7;
        clip.mode = WEPuppetSkeleton::Animation::Mode::single;
        clip.fps = 1;
        clip.frames = 1;
        clip.tracks = 1;
        // Two keys of nine values each, differing only in the first value, which goes from 0 to 1.
        // One frame therefore means one interval between two keys, and at 1 fps the clip lasts one
        // second.
        clip.keys = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1};
        auto puppet = std::make_shared<WEScenePuppet>();
        puppet->object = 0;
        puppet->skeleton = std::make_shared<WEPuppetSkeleton>(
            std::vector{bone}, std::vector<WEPuppetSkeleton::Attachment>{}, std::vector{clip});
        // Refers to the clip by its id, not by its position in the list.
        puppet->layers = {Json{{"animation", 7}}};
        puppet->draws = {d.id};
        puppet->world = {sceneIdentity()};
        r.puppets = {puppet};
        r.posesShow = {true};
        r.puppetsMoving = {false};
    });
    // The unmoved quad covers columns 0 and 1. A column is 0.5 wide in clip space, so at 0.5 s the
    // quad has moved one column, to 1 and 2, and at 1 s two columns, to 2 and 3. At 2 s the clip
    // holds its last pose.
    const std::pair<double, std::vector<int>> poses[] = {{0.5, {0, 1, 1, 0}}, {1.0, {0, 0, 1, 1}}, {2.0, {0, 0, 1, 1}}};
    for (const auto& [time, lit] : poses) {
        SCOPED_TRACE(time);
        const auto frame = pixels.frame(time);
        for (std::uint32_t x = 0; x < 4; ++x) {
            expectPixel(pixel(frame, 4, x, 1), {0, static_cast<double>(lit[x]), 0, 1});
        }
    }
    // Played to its end, a single clip stops moving.
    EXPECT_FALSE(pixels.scene.engine->record().puppetsMoving[0]);
}

// A new cover rewrites the size uniforms of the slots that show it; without a cover the
// slot's placeholder counts.
TEST(WESceneFrameEncoderCovers, NewCoversRewriteTheirSlotsSizes) {
    FrameScene scene;
    scene.item.scene(testing::scene::sceneJSON({testing::scene::imageObject(1, "c")}));
    scene.load(
        [&](WESceneEngineCore::Record& r) {
            auto draw = scene.item.draw(0, 0);
            draw.program = testing::scene::frameProgram(
                {{"g_Texture1Resolution", "float4"}, {"g_Texture1Texel", "float4"}, {"g_Texture1MipMapInfo", "float"}});
            WESceneDraw::Slot slot;
            slot.index = 1;
            slot.texture = WESceneTexture{};
            slot.texture->texture = scene.drawable(4, 2);
            // Smaller than the 4 by 2 texture, so the texture size and the mapped size can be told
            // apart in the resolution uniform.
            slot.texture->mapped = {3, 2};
            slot.texture->cover = WESceneMediaFeed::Role::current;
            draw.slots = {slot};
            r.draws = {draw};
            r.steps = {draw};
        },
        std::make_unique<WESceneFrameEncoder>());
    // A first frame without a cover, so that the next one has to replace sizes already in use.
    scene.frame(0);
    auto& r = scene.engine->record();
    auto descriptor = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba8Unorm, 512, 512, true);
    descriptor.usage = gpu::TextureUsage::shaderRead;
    r.mediaFeed.current = scene.item.device->makeTexture(descriptor);
    // The flag announces the new cover. The frame must rewrite the sizes and then clear it, which
    // is checked below.
    r.mediaFeed.changed = true;
    scene.frame(1);
    const auto& block = scene.driver->blocks()[0];
    // Texture width and height come first, then the mapped width and height. A 512 texture with a
    // full mip chain has levels 0 to 9, hence the 9 in the next check.
    EXPECT_EQ(testing::scene::blockFloats(block, "g_Texture1Resolution", 4), (std::vector<float>{512, 512, 512, 512}));
    EXPECT_EQ(testing::scene::blockFloats(block, "g_Texture1MipMapInfo", 1), (std::vector<float>{9}));
    EXPECT_FALSE(r.mediaFeed.changed);
    // The draw is marked as changed in the frame that rewrote its uniforms.
    EXPECT_EQ(r.changedAt[0], r.frameNumber);

    r.mediaFeed.current = nullptr;
    r.mediaFeed.changed = true;
    scene.frame(2);
    // Without a cover the placeholder's own sizes return: 4 by 2 for the texture, 3 by 2 for the
    // mapped part. The texel uniform holds 1/4 and 1/2, then the texture size again.
    EXPECT_EQ(testing::scene::blockFloats(block, "g_Texture1Resolution", 4), (std::vector<float>{4, 2, 3, 2}));
    EXPECT_EQ(testing::scene::blockFloats(block, "g_Texture1Texel", 4), (std::vector<float>{0.25f, 0.5f, 4, 2}));
}

// Uniform blocks up to 4096 bytes go inline, larger ones through a buffer; the quad index
// buffer grows by powers of two from 1024 quads.
TEST(WESceneFrameEncoderDraws, UniformBlocksAndQuadIndices) {
    for (const std::int64_t bytes : {4096, 4097}) {
        SCOPED_TRACE(bytes);
        FrameScene scene;
        scene.item.scene(testing::scene::sceneJSON({testing::scene::imageObject(1, "u")}));
        auto steps = std::make_unique<WESceneFrameEncoder>();
        // Kept for calling quadIndexBuffer() directly after the scene has taken ownership.
        auto* encoder = steps.get();
        scene.load(
            [&](WESceneEngineCore::Record& r) {
                auto draw = scene.item.draw(0, 0);
                auto program = std::make_shared<WEShaderProgram>();
                program->uniformBufferSize = bytes;
                draw.program = program;
                draw.count = 4;
                r.draws = {draw};
                r.steps = {draw};
            },
            std::move(steps));
        const auto log = scene.frame(0);
        const auto has = [&](const std::string& start) {
            return std::any_of(log.begin(), log.end(), [&](const auto& line) { return line.starts_with(start); });
        };
        // Each comparison works in both directions: a 4096-byte block must be set inline and not
        // through a buffer, and a 4097-byte block the other way round.
        EXPECT_EQ(has("setFragmentBytes length=4096 index=1"), bytes == 4096);
        EXPECT_EQ(has("setFragmentBuffer "), bytes == 4097);

        const auto grown = encoder->quadIndexBuffer(*scene.driver, 1025);
        ASSERT_TRUE(grown);
        // 1025 quads round up to 2048, and 2048 quads * 6 indices * 4 bytes = 49152.
        EXPECT_EQ(grown->length(), 49152u);
        // A smaller request returns the same buffer, since growing does not undo itself. A request
        // for no quads gives null.
        EXPECT_EQ(encoder->quadIndexBuffer(*scene.driver, 1024), grown);
        EXPECT_EQ(encoder->quadIndexBuffer(*scene.driver, 0), nullptr);
    }
}

// Decoding is charged as debt that scene time pays back at half speed; past 0.1 s owed,
// videos wait.
TEST(WESceneFrameEncoderVideos, DecodingDebtHoldsVideosBack) {
    FrameScene scene;
    scene.item.scene(testing::scene::sceneJSON({testing::scene::imageObject(1, "v")}));
    auto reads = std::make_shared<int>(0);
    scene.load(
        [&](WESceneEngineCore::Record& r) {
            r.draws = {scene.item.draw(0, 0)};
            r.steps = {r.draws[0]};
            r.videos = {std::make_shared<WESceneVideo>()};
            r.videoDraws = {{0}};
            r.videosPlaying = {true};
            // Each reading moves the clock on by 150,000,000 ns. Reading it before and after
            // decoding thus measures 0.15 s, and the number of readings tells whether a frame
            // decoded at all.
            r.decodeClock = [reads] { return static_cast<std::uint64_t>(++*reads) * 150000000ull; };
        },
        std::make_unique<WESceneFrameEncoder>());
    const auto& r = scene.engine->record();
    // Total clock readings after each frame. The first leaves a debt of 0.15. At 0.02 s only 0.01
    // is paid back, and 0.14 is still over the limit, so nothing is decoded. By 0.2 s another 0.09
    // is paid, 0.05 remains, and decoding resumes.
    const std::pair<double, int> frames[] = {{0, 2}, {0.02, 2}, {0.2, 4}};
    for (const auto& [time, wanted] : frames) {
        scene.frame(time);
        EXPECT_EQ(*reads, wanted) << time;
    }
    // The 0.05 left over plus the 0.15 charged by the third frame.
    EXPECT_NEAR(r.videoDebt, 0.2, 1e-9);
    // A video without two frames does not play; the change is passed on once.
    EXPECT_FALSE(r.videosPlaying[0]);
}

}  // namespace
}  // namespace vorlith
