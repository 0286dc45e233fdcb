// The pixels every device implementation must draw, worked out by hand. Add an
// implementation to the instantiation at the bottom to run them against it.
#include "platform/gpu/BlendMode.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/HalfFloat.h"
#include "testing/DevicePasses.h"
#include "testing/ErrorMessage.h"
#include "testing/VulkanTestDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace vorlith::platform::gpu {
namespace {

using testing::makeFilledTexture;
using testing::makeRenderTarget;
using testing::renderPass;

// Two small programs carry the pixel tests, so the run builds few pipelines.
const char* colouredGlsl = R"(#pragma vorlith library glsl450
#pragma vorlith entry vertex coloured_vertex
#version 450
layout(location = 0) in vec4 position;
layout(location = 1) in vec4 colour;
layout(location = 0) out vec4 outColour;
void main() {
    gl_Position = position;
    outColour = colour;
}
#pragma vorlith entry fragment coloured_fragment
#version 450
layout(location = 0) in vec4 colour;
layout(location = 0) out vec4 result;
// A negative alpha asks for the fragment to be discarded.
void main() {
    if (colour.a < 0.0) discard;
    result = colour;
}
)";

// One vertex entry serves both fragment entries. textured_fragment lets the sampler choose the
// level from the uv derivatives, while textured_level takes it from lod.x, so a test can ask for
// an exact level. The tests bind the image, the sampler and the level bytes each at index 0, and
// the shaders read them at bindings 32, 64 and 0 of set 1.
const char* texturedGlsl = R"(#pragma vorlith library glsl450
#pragma vorlith entry vertex textured_vertex
#version 450
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec2 outUv;
void main() {
    gl_Position = vec4(position, 0.0, 1.0);
    outUv = uv;
}
#pragma vorlith entry fragment textured_fragment
#version 450
layout(location = 0) in vec2 uv;
layout(set = 1, binding = 32) uniform texture2D image;
layout(set = 1, binding = 64) uniform sampler smp;
layout(location = 0) out vec4 result;
void main() { result = texture(sampler2D(image, smp), uv); }
#pragma vorlith entry fragment textured_level
#version 450
layout(location = 0) in vec2 uv;
layout(set = 1, binding = 32) uniform texture2D image;
layout(set = 1, binding = 64) uniform sampler smp;
layout(set = 1, binding = 0, std430) readonly buffer Level { vec4 lod; };
layout(location = 0) out vec4 result;
void main() { result = textureLod(sampler2D(image, smp), uv, lod.x); }
)";

// One implementation to run the tests on. make may return null, which SetUp turns into a skipped
// test.
struct PixelDevice {
    const char* name;
    std::function<std::shared_ptr<Device>()> make;
};

// Copied byte for byte into the vertex buffer, so the order and size of the fields must agree with
// the offsets 0 and 16 and the 32-byte stride that colouredPipeline declares. The position is in
// clip space, w included.
struct ColouredVertex {
    float position[4];
    float colour[4];
};

// Sixteen bytes with uv at offset 8, as texturedPipeline declares. The vertex shader supplies z =
// 0 and w = 1.
struct TexturedVertex {
    float position[2];
    float uv[2];
};

// A colour attachment's blend state, named for messages.
struct Blending {
    const char* name;
    // Without factors blending is off and the source replaces the destination in the channels that
    // the mask lets through.
    std::optional<BlendFactors> factors;
    ColorWriteMask mask = ColorWriteMask::all;
};
using F = BlendFactor;
const Blending overwriting{"overwrite", std::nullopt};
// The factors run source colour, source alpha, destination colour, destination alpha. Alpha is
// weighted by itself here: source alpha 0.25 over 0.5 gives 0.25 * 0.25 + 0.5 * 0.75 = 0.4375.
const Blending translucent{
    "translucent", BlendFactors{F::sourceAlpha, F::sourceAlpha, F::oneMinusSourceAlpha, F::oneMinusSourceAlpha}};
// The destination is kept whole and the source is added after scaling by its alpha, so a pixel
// covered twice is brighter than one covered once. The shared-edge test depends on that.
const Blending additive{"additive", BlendFactors{F::sourceAlpha, F::sourceAlpha, F::one, F::one}};

class DevicePixels : public ::testing::TestWithParam<PixelDevice> {
protected:
    // A skip raised here keeps the test body from running, so the tests use device without
    // checking it for null. TearDown still runs after a skip and must cope with a null device.
    void SetUp() override {
        device = GetParam().make();
        if (!device) GTEST_SKIP() << "no Vulkan driver is installed";
    }

    // The fixture lets go of the device before collecting the messages, so that those raised while
    // it is being destroyed count against this test too. The body's own buffers, textures and
    // pipelines have already gone out of scope by now. Each message becomes a failure of its own,
    // even when the pixels were right.
    void TearDown() override {
        device.reset();
        for (const std::string& message : testing::takeValidationMessages()) ADD_FAILURE() << message;
    }

    // Builds the library and the pipeline anew on each call. The format must be that of the target
    // drawn into, and the label is part of the error text that the test of the oversized draw
    // compares.
    std::shared_ptr<RenderPipelineState> colouredPipeline(PixelFormat format, const Blending& blending) {
        const auto library = device->makeLibrary(colouredSource);
        RenderPipelineDescriptor descriptor;
        descriptor.label = "coloured";
        descriptor.vertexFunction = library->makeFunction("coloured_vertex");
        descriptor.fragmentFunction = library->makeFunction("coloured_fragment");
        VertexDescriptor vertices;
        vertices.attributes[0] = {VertexFormat::float4, 0, 0};
        // The colour follows four floats of position, hence offset 16. Both attributes read from
        // vertex buffer 0, which is the index the tests pass to setVertexBuffer.
        vertices.attributes[1] = {VertexFormat::float4, 16, 0};
        vertices.layouts[0] = {sizeof(ColouredVertex)};
        descriptor.vertexDescriptor = vertices;
        descriptor.colorAttachment = colorAttachment(format, blending.factors, blending.mask);
        return device->makeRenderPipelineState(descriptor);
    }

    // The fragment argument names the entry point to use. With textured_level the caller must also
    // set the fragment bytes at index 0, since that shader reads its level from them. The
    // attachment is left at its default blending for the format.
    std::shared_ptr<RenderPipelineState> texturedPipeline(PixelFormat format,
                                                          const char* fragment = "textured_fragment") {
        const auto library = device->makeLibrary(texturedSource);
        RenderPipelineDescriptor descriptor;
        descriptor.label = "textured";
        descriptor.vertexFunction = library->makeFunction("textured_vertex");
        descriptor.fragmentFunction = library->makeFunction(fragment);
        VertexDescriptor vertices;
        vertices.attributes[0] = {VertexFormat::float2, 0, 0};
        vertices.attributes[1] = {VertexFormat::float2, 8, 0};
        vertices.layouts[0] = {sizeof(TexturedVertex)};
        descriptor.vertexDescriptor = vertices;
        descriptor.colorAttachment = colorAttachment(format);
        return device->makeRenderPipelineState(descriptor);
    }

    // Copies the vertices as raw memory, so Vertex must be a plain struct without pointers or
    // padding that the vertex descriptor does not account for.
    template <typename Vertex>
    std::shared_ptr<Buffer> vertexBuffer(const std::vector<Vertex>& vertices) {
        std::vector<std::uint8_t> bytes(vertices.size() * sizeof(Vertex));
        std::memcpy(bytes.data(), vertices.data(), bytes.size());
        return device->makeBuffer(bytes);
    }

    // Draws coloured triangles (a list) into a fresh target cleared to `clear`.
    std::vector<std::uint8_t> drawColoured(PixelFormat format, std::uint32_t width, std::uint32_t height,
                                           const std::vector<ColouredVertex>& vertices, const Blending& blending,
                                           ClearColor clear = {0, 0, 0, 0}) {
        // Each call gets its own target, so blending starts from the clear colour and nothing
        // carries over from an earlier draw. The bytes returned hold the rows top first, and
        // callers index them as (y * width + x) * bytes per pixel.
        const auto target = makeRenderTarget(*device, format, width, height);
        const auto pipeline = colouredPipeline(format, blending);
        const auto buffer = vertexBuffer(vertices);
        const std::string error = renderPass(*device, target, clear, [&](RenderCommandEncoder& encoder) {
            encoder.setRenderPipelineState(pipeline);
            encoder.setVertexBuffer(buffer, 0, 0);
            encoder.drawPrimitives(PrimitiveType::triangle, 0, vertices.size());
        });
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and so cannot be
        // used in a function that returns one. After a failed pass the caller still receives the
        // target's bytes.
        EXPECT_EQ(error, "");
        return target->inspectLevel(0);
    }

    // A quad over the whole target with one colour.
    static std::vector<ColouredVertex> fullScreen(const Color4& c) {
        const auto at = [&](float x, float y) {
            return ColouredVertex{{x, y, 0, 1}, {c.red, c.green, c.blue, c.alpha}};
        };
        // The first three vertices are the lower-right triangle and the last three the upper-left
        // one, split along the diagonal from bottom left to top right. The discard test changes
        // the first three by index, so this order matters.
        return {at(-1, -1), at(1, -1), at(1, 1), at(-1, -1), at(1, 1), at(-1, 1)};
    }

    // A quad over the whole target; uv (0, 0) at the top left unless all are `uv`.
    static std::vector<TexturedVertex> texturedQuad(std::optional<std::array<float, 2>> uv = {}) {
        // With a fixed uv all four corners carry the same coordinates. Interpolation then leaves
        // them unchanged, and every pixel of the target samples the same point of the image.
        const auto at = [&](float x, float y, float u, float v) {
            return uv ? TexturedVertex{{x, y}, {(*uv)[0], (*uv)[1]}} : TexturedVertex{{x, y}, {u, v}};
        };
        // Ordered top left, top right, bottom left, bottom right for a triangle strip of four
        // vertices; drawn as a list it would leave half the target empty. Clip y = 1 is the top
        // row and goes with v = 0, so the image comes out upright.
        return {at(-1, 1, 0, 0), at(1, 1, 1, 0), at(-1, -1, 0, 1), at(1, -1, 1, 1)};
    }

    // A quad over a 2 x 2 half-float target sampling `image` at one point: the command
    // buffer's error and the last pixel.
    std::pair<std::string, Color4> sampleAt(const std::shared_ptr<RenderPipelineState>& pipeline,
                                            const std::shared_ptr<Texture>& image,
                                            const std::shared_ptr<SamplerState>& sampler, std::array<float, 2> uv) {
        const auto quad = vertexBuffer(texturedQuad(uv));
        const auto target = makeRenderTarget(*device, PixelFormat::rgba16Float, 2, 2);
        // The pass clears to blue, a channel that the sampled images leave at 0, so a pixel the
        // quad failed to cover can be told from a sampled one.
        std::string error = renderPass(*device, target, {0, 0, 1, 1}, [&](RenderCommandEncoder& encoder) {
            encoder.setRenderPipelineState(pipeline);
            encoder.setVertexBuffer(quad, 0, 0);
            encoder.setFragmentTexture(image, 0);
            encoder.setFragmentSamplerState(sampler, 0);
            encoder.drawPrimitives(PrimitiveType::triangleStrip, 0, 4);
        });
        const std::vector<std::uint8_t> level = target->inspectLevel(0);
        // A half-float RGBA pixel takes 8 bytes, so the fourth pixel of the 2 x 2 target starts at
        // byte 24.
        return {std::move(error), decodePixel(PixelFormat::rgba16Float, std::span(level).subspan(3 * 8, 8))};
    }

    std::shared_ptr<Device> device;
    const char* colouredSource = colouredGlsl;
    const char* texturedSource = texturedGlsl;
};

// The index counts pixels, not bytes: y * width + x in a target of rgba16Float.
Color4 halfPixel(const std::vector<std::uint8_t>& level, std::size_t index) {
    return decodePixel(PixelFormat::rgba16Float, std::span(level).subspan(index * 8, 8));
}

// The quad covers a target of the image's own size, so pixel centres fall on texel centres: column
// 2 of 5 samples u = 2.5 / 5 = 0.5, the middle of texel 2. The result can therefore be compared
// exactly, without a tolerance.
TEST_P(DevicePixels, BlitsATextureTexelForTexelIntoAnotherFormat) {
    constexpr std::uint32_t width = 5;
    constexpr std::uint32_t height = 3;
    std::vector<std::uint8_t> texels(width * height * 4);
    // Since 17 is odd, the products stay distinct modulo 256 and the 60 bytes all differ; byte 15,
    // for example, is 258, stored as 2. A shifted row, a flip or a swapped channel therefore shows
    // up as a mismatch.
    for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<std::uint8_t>(i * 17 + 3);
    const auto image = makeFilledTexture(*device, PixelFormat::rgba8Unorm, width, height, texels);
    const auto target = makeRenderTarget(*device, PixelFormat::bgra8Unorm, width, height);
    const auto pipeline = texturedPipeline(PixelFormat::bgra8Unorm);
    const auto sampler = device->makeSamplerState({});
    const auto quad = vertexBuffer(texturedQuad());
    ASSERT_EQ(renderPass(*device, target, {0, 0, 1, 1},
                         [&](RenderCommandEncoder& encoder) {
                             encoder.setRenderPipelineState(pipeline);
                             encoder.setVertexBuffer(quad, 0, 0);
                             encoder.setFragmentTexture(image, 0);
                             encoder.setFragmentSamplerState(sampler, 0);
                             encoder.drawPrimitives(PrimitiveType::triangleStrip, 0, 4);
                         }),
              "");
    const auto pixels = target->inspectLevel(0);
    for (std::size_t p = 0; p < width * height; ++p) {
        // The target stores blue first and the image red first, so bytes 0 and 2 change places
        // while green and alpha stay where they are.
        EXPECT_EQ(pixels[p * 4 + 0], texels[p * 4 + 2]) << "pixel " << p;
        EXPECT_EQ(pixels[p * 4 + 1], texels[p * 4 + 1]) << "pixel " << p;
        EXPECT_EQ(pixels[p * 4 + 2], texels[p * 4 + 0]) << "pixel " << p;
        EXPECT_EQ(pixels[p * 4 + 3], texels[p * 4 + 3]) << "pixel " << p;
    }
}

// One lookup and the values it should give. Only u varies between cases; the filter is used for
// both minification and magnification, and the address mode for both axes.
struct SamplingCase {
    const char* name;
    SamplerMinMagFilter filter;
    SamplerAddressMode address;
    float u;
    float red;
    float alpha;
};

TEST_P(DevicePixels, SamplesWithEachFilterAndAddressMode) {
    // Texel 0 is black, texel 1 red; v stays on the one row.
    const auto image = makeFilledTexture(*device, PixelFormat::rgba8Unorm, 2, 1, {0, 0, 0, 255, 255, 0, 0, 255});
    // Nearest takes the texel at floor(u * 2). For u = 1.25 that is texel 2: clamping gives texel
    // 1 (red), repeating gives texel 0 (black), and mirroring turns u into 0.75, texel 1. Linear
    // blends around u * 2 - 0.5. For u = 0.375 that is 0.25, a quarter red; for u = 0 it is -0.5,
    // half texel 0 and half whatever the address mode puts before it: texel 1 when repeating,
    // transparent black when clamping to zero.
    const SamplingCase cases[] = {
        {"nearest clamp inside", SamplerMinMagFilter::nearest, SamplerAddressMode::clampToEdge, 0.75f, 1, 1},
        {"nearest clamp past the end", SamplerMinMagFilter::nearest, SamplerAddressMode::clampToEdge, 1.25f, 1, 1},
        {"nearest clamp before the start", SamplerMinMagFilter::nearest, SamplerAddressMode::clampToEdge, -0.25f, 0, 1},
        {"nearest repeat past the end", SamplerMinMagFilter::nearest, SamplerAddressMode::repeat, 1.25f, 0, 1},
        {"nearest repeat before the start", SamplerMinMagFilter::nearest, SamplerAddressMode::repeat, -0.25f, 1, 1},
        {"nearest mirrored repeat", SamplerMinMagFilter::nearest, SamplerAddressMode::mirrorRepeat, 1.25f, 1, 1},
        {"nearest mirrored repeat before", SamplerMinMagFilter::nearest, SamplerAddressMode::mirrorRepeat, -0.25f, 0,
         1},
        {"nearest mirrored clamp", SamplerMinMagFilter::nearest, SamplerAddressMode::mirrorClampToEdge, -0.75f, 1, 1},
        {"nearest clamp to zero", SamplerMinMagFilter::nearest, SamplerAddressMode::clampToZero, 1.25f, 0, 0},
        {"linear between texels", SamplerMinMagFilter::linear, SamplerAddressMode::clampToEdge, 0.5f, 0.5f, 1},
        {"linear a quarter of the way", SamplerMinMagFilter::linear, SamplerAddressMode::clampToEdge, 0.375f, 0.25f, 1},
        {"linear clamped at the edge", SamplerMinMagFilter::linear, SamplerAddressMode::clampToEdge, 0.0f, 0, 1},
        {"linear repeat wraps to the last texel", SamplerMinMagFilter::linear, SamplerAddressMode::repeat, 0.0f, 0.5f,
         1},
        {"linear clamp to zero fades the border", SamplerMinMagFilter::linear, SamplerAddressMode::clampToZero, 0.0f, 0,
         0.5f},
    };
    const auto pipeline = texturedPipeline(PixelFormat::rgba16Float);
    for (const SamplingCase& c : cases) {
        SamplerDescriptor descriptor;
        descriptor.minFilter = descriptor.magFilter = c.filter;
        descriptor.sAddressMode = descriptor.tAddressMode = c.address;
        const auto sampler = device->makeSamplerState(descriptor);
        // With one row, v = 0.5 is exactly that row's centre. The vertical weight of any neighbour
        // is then 0, so clamping to zero fades along u alone.
        const auto [error, pixel] = sampleAt(pipeline, image, sampler, {c.u, 0.5f});
        ASSERT_EQ(error, "") << c.name;
        EXPECT_NEAR(pixel.red, c.red, 2e-3) << c.name;
        EXPECT_NEAR(pixel.alpha, c.alpha, 2e-3) << c.name;
    }
}

// One lookup in the 4 x 2 gradient and the red and green it should give.
struct InsideSampleCase {
    const char* name;
    float u;
    float v;
    float red;
    float green;
};

TEST_P(DevicePixels, SamplesEightBitTexturesAlikeInsideAndAtTheirEdges) {
    // Red climbs by a third across the four columns, green from the top row to the bottom:
    // a bilinear sample is the closed form below wherever it falls, inside the texture or
    // on its clamped edge.
    const InsideSampleCase cases[] = {
        {"on a texel centre", 0.375f, 0.25f, 1.0f / 3, 0},
        {"between two columns and two rows", 0.5f, 0.5f, 0.5f, 0.5f},
        {"a quarter before the last column", 0.8125f, 0.5f, (2 + 0.75f) / 3, 0.5f},
        {"on the last column's centre", 0.875f, 0.5f, 1, 0.5f},
        {"past the last column's centre", 0.95f, 0.5f, 1, 0.5f},
        {"on the first column's centre", 0.125f, 0.5f, 0, 0.5f},
        {"before the first column's centre", 0.0625f, 0.5f, 0, 0.5f},
        {"on the last row's centre", 0.5f, 0.75f, 0.5f, 1},
    };
    const auto pipeline = texturedPipeline(PixelFormat::rgba16Float);
    SamplerDescriptor linear;
    linear.minFilter = linear.magFilter = SamplerMinMagFilter::linear;
    const auto sampler = device->makeSamplerState(linear);
    for (const PixelFormat format : {PixelFormat::rgba8Unorm, PixelFormat::bgra8Unorm}) {
        std::vector<std::uint8_t> texels;
        for (int row = 0; row < 2; ++row) {
            for (int column = 0; column < 4; ++column) {
                // 85 is a third of 255, so the columns hold 0, 85, 170 and 255 and the thirds are
                // exact in eight bits.
                const auto red = static_cast<std::uint8_t>(column * 85);
                const auto green = static_cast<std::uint8_t>(row * 255);
                // The byte order follows the format, so both images hold the same colours and
                // share one table of expected values.
                const std::array<std::uint8_t, 4> texel = format == PixelFormat::rgba8Unorm
                                                              ? std::array<std::uint8_t, 4>{red, green, 0, 255}
                                                              : std::array<std::uint8_t, 4>{0, green, red, 255};
                texels.insert(texels.end(), texel.begin(), texel.end());
            }
        }
        const auto image = makeFilledTexture(*device, format, 4, 2, texels);
        for (const InsideSampleCase& c : cases) {
            const auto [error, pixel] = sampleAt(pipeline, image, sampler, {c.u, c.v});
            ASSERT_EQ(error, "") << c.name;
            EXPECT_NEAR(pixel.red, c.red, 2e-3) << c.name << " in format " << static_cast<int>(format);
            EXPECT_NEAR(pixel.green, c.green, 2e-3) << c.name << " in format " << static_cast<int>(format);
            // Blue is 0 in every texel. A value here means that red and blue were swapped on
            // reading, or that the pixel still shows the blue that sampleAt clears to.
            EXPECT_NEAR(pixel.blue, 0, 2e-3) << c.name << " in format " << static_cast<int>(format);
        }
    }
}

// Each level is a single flat colour, so the red that comes back tells which level was read, or in
// what proportion two were mixed, wherever the sample falls.
TEST_P(DevicePixels, ChoosesAndBlendsMipLevels) {
    // A 4x4 texture whose levels are red 0, 0.4 and 0.8.
    auto image = device->makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 4, 4, true));
    for (std::uint32_t level = 0; level < 3; ++level) {
        // The three levels are 4, 2 and 1 texels wide, the full chain of a 4 x 4 texture.
        const std::uint32_t side = 4 >> level;
        std::vector<std::uint8_t> bytes(side * side * 4, 255);
        // Level times 102 is 0, 102 or 204, which over 255 gives exactly 0, 0.4 and 0.8. The other
        // channels keep the 255 they were filled with.
        for (std::size_t i = 0; i < side * side; ++i) bytes[i * 4] = static_cast<std::uint8_t>(level * 102);
        image->replaceRegion({{0, 0, 0}, {side, side, 1}}, level, bytes, side * 4);
    }
    // Without mipmapping a level of 2 is ignored and level 0 is read. Nearest rounds 0.6 to level
    // 1, and 9 is held at the last level, 2. Linear at 1.5 is halfway between 0.4 and 0.8, and at
    // 0.25 it is a quarter of the way from 0 to 0.4.
    struct Case {
        SamplerMipFilter mipFilter;
        float lod;
        float red;
    } cases[] = {{SamplerMipFilter::notMipmapped, 2, 0},
                 {SamplerMipFilter::nearest, 0.6f, 0.4f},
                 {SamplerMipFilter::nearest, 9, 0.8f},
                 {SamplerMipFilter::linear, 1.5f, 0.6f},
                 {SamplerMipFilter::linear, 0.25f, 0.1f}};
    const auto pipeline = texturedPipeline(PixelFormat::rgba16Float, "textured_level");
    const auto quad = vertexBuffer(texturedQuad());
    for (const Case& c : cases) {
        SamplerDescriptor descriptor;
        descriptor.mipFilter = c.mipFilter;
        const auto sampler = device->makeSamplerState(descriptor);
        // The shader's block holds a vec4, so 16 bytes are sent although only the first float is
        // read.
        const float lod[4] = {c.lod, 0, 0, 0};
        const auto target = makeRenderTarget(*device, PixelFormat::rgba16Float, 2, 2);
        ASSERT_EQ(renderPass(*device, target, {0, 0, 0, 1},
                             [&](RenderCommandEncoder& encoder) {
                                 encoder.setRenderPipelineState(pipeline);
                                 encoder.setVertexBuffer(quad, 0, 0);
                                 encoder.setFragmentTexture(image, 0);
                                 encoder.setFragmentSamplerState(sampler, 0);
                                 encoder.setFragmentBytes(
                                     std::span(reinterpret_cast<const std::uint8_t*>(lod), sizeof(lod)), 0);
                                 encoder.drawPrimitives(PrimitiveType::triangleStrip, 0, 4);
                             }),
                  "");
        EXPECT_NEAR(halfPixel(target->inspectLevel(0), 0).red, c.red, 3e-3) << "lod " << c.lod;
    }
}

// The source alpha is 0.25, so sourceAlpha weighs 0.25 and oneMinusSourceAlpha 0.75. Red under
// translucent is 0.8 * 0.25 + 0.2 * 0.75 = 0.35, under additive 0.2 + 0.2 = 0.4, and under over
// 0.8 + 0.15 = 0.95. The opaque case masks alpha out, so the destination's 0.5 remains.
// sceneTranslucent differs from translucent in alpha alone: 0.25 + 0.375 = 0.625.
TEST_P(DevicePixels, BlendsEachModeAsComputedByHand) {
    const Color4 source{0.8f, 0.6f, 0.4f, 0.25f};
    const ClearColor destination{0.2, 0.4, 0.6, 0.5};
    struct Case {
        Blending blending;
        Color4 expected;
    } cases[] = {
        {{"opaque", std::nullopt, ColorWriteMask::red | ColorWriteMask::green | ColorWriteMask::blue},
         {0.8f, 0.6f, 0.4f, 0.5f}},
        {overwriting, {0.8f, 0.6f, 0.4f, 0.25f}},
        {translucent, {0.35f, 0.45f, 0.55f, 0.4375f}},
        {additive, {0.4f, 0.55f, 0.7f, 0.5625f}},
        {{"over", BlendFactors{F::one, F::one, F::oneMinusSourceAlpha, F::oneMinusSourceAlpha}},
         {0.95f, 0.9f, 0.85f, 0.625f}},
        {{"sceneTranslucent", BlendFactors{F::sourceAlpha, F::one, F::oneMinusSourceAlpha, F::oneMinusSourceAlpha}},
         {0.35f, 0.45f, 0.55f, 0.625f}},
    };
    for (const Case& c : cases) {
        // All six pixels are checked, so both triangles of the quad and the pixels along their
        // shared diagonal must agree.
        const auto pixels = drawColoured(PixelFormat::rgba16Float, 3, 2, fullScreen(source), c.blending, destination);
        for (std::size_t p = 0; p < 6; ++p) {
            const Color4 pixel = halfPixel(pixels, p);
            EXPECT_NEAR(pixel.red, c.expected.red, 1e-3) << c.blending.name;
            EXPECT_NEAR(pixel.green, c.expected.green, 1e-3) << c.blending.name;
            EXPECT_NEAR(pixel.blue, c.expected.blue, 1e-3) << c.blending.name;
            EXPECT_NEAR(pixel.alpha, c.expected.alpha, 1e-3) << c.blending.name;
        }
    }
}

// Compares the device with the program's own encodePixel, decodePixel and applyBlend, so those
// functions and the device have to agree on each format.
TEST_P(DevicePixels, WritesEachRenderableFormatAsTheDeviceEncodesIt) {
    const Color4 source{0.7f, 0.3f, 0.55f, 0.6f};
    const ClearColor destination{0.1, 0.9, 0.25, 0.75};
    for (const PixelFormat format :
         {PixelFormat::r8Unorm, PixelFormat::rg8Unorm, PixelFormat::rgba8Unorm, PixelFormat::rgba8UnormSrgb,
          PixelFormat::bgra8Unorm, PixelFormat::bgra8UnormSrgb, PixelFormat::r16Float, PixelFormat::rg16Float,
          PixelFormat::rgba16Float, PixelFormat::bgra10XrSrgb, PixelFormat::bgr10XrSrgb}) {
        // A null texture means the device does not offer the format, and the format is passed over
        // without a failure.
        if (!device->makeTexture(TextureDescriptor::texture2D(format, 1, 1, false))) continue;
        const std::uint32_t size = pixelFormatInfo(format)->bytesPerBlock;
        // What the device's own clear stores, read back, blended and stored again.
        std::vector<std::uint8_t> cleared(size);
        // The clear colour goes through the format and back before blending, because the device
        // blends with what was stored and not with what was asked for. In an eight-bit unorm
        // channel 0.25 is stored as 64 and read back as about 0.251. These four numbers must stay
        // equal to destination.
        encodePixel(format, {0.1f, 0.9f, 0.25f, 0.75f}, cleared);
        const Color4 blended =
            applyBlend(colorAttachment(format, translucent.factors), source, decodePixel(format, cleared));
        std::vector<std::uint8_t> expected(size);
        encodePixel(format, blended, expected);
        const auto pixels = drawColoured(format, 1, 1, fullScreen(source), translucent, destination);
        for (std::uint32_t i = 0; i < size; ++i) {
            // One step of difference in a byte is allowed, since the device and the reference may
            // round differently.
            EXPECT_NEAR(pixels[i], expected[i], 1) << toString(format) << " byte " << i;
        }
    }
}

TEST_P(DevicePixels, DiscardedFragmentsLeaveTheTargetAlone) {
    std::vector<ColouredVertex> vertices = fullScreen({1, 1, 1, 1});
    // All three corners are set to -1 so that the interpolated alpha is negative over the whole
    // triangle, not just near one corner.
    for (std::size_t i = 0; i < 3; ++i) vertices[i].colour[3] = -1;  // the lower-right triangle discards
    const auto pixels = drawColoured(PixelFormat::rgba8Unorm, 4, 4, vertices, overwriting, {0, 0, 1, 1});
    // Row 3 column 3 lies in the discarding triangle, row 0 column 0 in the drawn one.
    EXPECT_EQ(pixels[(3 * 4 + 3) * 4 + 0], 0);
    // Red 0 together with blue 255 is the clear colour. The pixel was left alone and not written
    // as black, which red by itself could not show.
    EXPECT_EQ(pixels[(3 * 4 + 3) * 4 + 2], 255);
    EXPECT_EQ(pixels[0], 255);
}

TEST_P(DevicePixels, DrawsOfOnePassGiveThePixelsOfDrawsOneByOne) {
    // Translucent triangles over one another and across the screen tiles, one of them
    // discarding half its pixels: drawn in one pass the tiles take them together, drawn in
    // a pass each they run one after the other; the pixels must not differ.
    constexpr std::uint32_t width = 300, height = 70;
    const auto corner = [](float x, float y, std::array<float, 4> colour) {
        return ColouredVertex{{x, y, 0, 1}, {colour[0], colour[1], colour[2], colour[3]}};
    };
    // Every three vertices form one triangle, and the order counts because translucent blending
    // depends on what is already there. In the fourth triangle alpha falls from 0.4 at two corners
    // to -0.4 at (1, 1), so it crosses zero, and the discard begins, where that corner's weight
    // passes one half.
    std::vector<ColouredVertex> vertices = {
        corner(-1, -1, {1, 0, 0, 0.6f}),       corner(1, -1, {1, 0, 0, 0.6f}),
        corner(-1, 1, {1, 0, 0, 0.6f}),        corner(-0.5f, 1, {0, 1, 0, 0.5f}),
        corner(1, 1, {0, 1, 0, 0.5f}),         corner(0.2f, -1, {0, 1, 0, 0.5f}),
        corner(-1, 0, {0, 0, 1, 0.7f}),        corner(0.9f, 0.3f, {0, 0, 1, 0.7f}),
        corner(0.1f, -0.8f, {0, 0, 1, 0.7f}),  corner(-1, 1, {1, 1, 0, 0.4f}),
        corner(1, 1, {1, 1, 0, -0.4f}),        corner(1, -1, {1, 1, 0, 0.4f}),
        corner(-0.9f, -0.9f, {1, 1, 1, 0.3f}), corner(0.95f, -0.2f, {1, 1, 1, 0.3f}),
        corner(-0.3f, 0.9f, {1, 1, 1, 0.3f}),
    };
    const auto pipeline = colouredPipeline(PixelFormat::rgba8Unorm, translucent);
    const auto buffer = vertexBuffer(vertices);
    const std::size_t triangles = vertices.size() / 3;
    const auto together = makeRenderTarget(*device, PixelFormat::rgba8Unorm, width, height);
    ASSERT_EQ(renderPass(*device, together, {0.1f, 0.2f, 0.3f, 1},
                         [&](RenderCommandEncoder& encoder) {
                             encoder.setRenderPipelineState(pipeline);
                             encoder.setVertexBuffer(buffer, 0, 0);
                             // Each triangle is a draw call of its own within the pass, matching
                             // the split used for the other target; the blending order is the same
                             // in both.
                             for (std::size_t t = 0; t < triangles; ++t)
                                 encoder.drawPrimitives(PrimitiveType::triangle, t * 3, 3);
                         }),
              "");
    const auto apart = makeRenderTarget(*device, PixelFormat::rgba8Unorm, width, height);
    // An empty pass that only clears. It gives this target the same starting colour as the other,
    // and the passes that follow load it instead of clearing again.
    ASSERT_EQ(renderPass(*device, apart, {0.1f, 0.2f, 0.3f, 1}, [](RenderCommandEncoder&) {}), "");
    const auto queue = device->makeCommandQueue();
    for (std::size_t t = 0; t < triangles; ++t) {
        const auto commands = queue->makeCommandBuffer();
        RenderPassDescriptor pass;
        pass.colorAttachment.texture = apart;
        // Loading keeps the triangles drawn so far. A clear here would leave only the last
        // triangle in the target.
        pass.colorAttachment.loadAction = LoadAction::load;
        const auto encoder = commands->makeRenderCommandEncoder(pass);
        encoder->setRenderPipelineState(pipeline);
        encoder->setVertexBuffer(buffer, 0, 0);
        encoder->drawPrimitives(PrimitiveType::triangle, t * 3, 3);
        encoder->endEncoding();
        commands->commit();
        // Waiting for each pass before recording the next is what makes the draws run strictly one
        // after the other.
        ASSERT_TRUE(commands->waitUntilCompleted(std::chrono::seconds(60)));
        ASSERT_FALSE(commands->error());
    }
    const std::vector<std::uint8_t> expected = apart->inspectLevel(0);
    const std::vector<std::uint8_t> drawn = together->inspectLevel(0);
    ASSERT_EQ(drawn.size(), expected.size());
    std::size_t differing = 0;
    // The differing bytes are counted and reported once, as a mismatch could otherwise print a
    // line for each of 84000 bytes.
    for (std::size_t i = 0; i < drawn.size(); ++i) differing += drawn[i] != expected[i] ? 1 : 0;
    EXPECT_EQ(differing, 0u);
    // And the triangles did draw: the first one's red lies over the lower left.
    EXPECT_GT(drawn[(60 * width + 30) * 4], 100);
}

TEST_P(DevicePixels, TrianglesSharingEdgesCoverEachPixelOnce) {
    // A quad split on its diagonal and a fan of eight triangles, all at odd sub-pixel
    // positions, drawn additively: a pixel drawn twice would read 128, a seam 0.
    constexpr std::uint32_t width = 37;
    constexpr std::uint32_t height = 23;
    // With alpha 1 the additive blend adds 0.25 for each layer to a target cleared to 0. One layer
    // is stored as 0.25 * 255 = 63.75, rounded to 64.
    const auto at = [](float x, float y) { return ColouredVertex{{x, y, 0, 1}, {0.25f, 0.25f, 0.25f, 1}}; };
    std::vector<ColouredVertex> vertices{at(-0.93f, -0.81f), at(0.77f, -0.95f), at(0.91f, 0.88f),
                                         at(-0.93f, -0.81f), at(0.91f, 0.88f),  at(-0.85f, 0.79f)};
    auto pixels = drawColoured(PixelFormat::rgba8Unorm, width, height, vertices, additive);
    std::size_t covered = 0;
    // This pass over the pixels catches double coverage only. A 0 is accepted here because it may
    // lie outside the quad; the loop further down decides which zeros are seams.
    for (std::size_t p = 0; p < width * height; ++p) {
        EXPECT_TRUE(pixels[p * 4] == 0 || pixels[p * 4] == 64)
            << "pixel " << p % width << "," << p / width << " is " << int(pixels[p * 4]);
        covered += pixels[p * 4] == 64;
    }
    // Every pixel centre more than a pixel inside the quad's outline is covered.
    const float outline[4][2] = {{-0.93f, -0.81f}, {0.77f, -0.95f}, {0.91f, 0.88f}, {-0.85f, 0.79f}};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const double px = x + 0.5;
            const double py = y + 0.5;
            bool inside = true;
            for (int e = 0; e < 4; ++e) {
                // Corners in pixels; counter-clockwise with y up is clockwise in rows.
                const double ax = (outline[e][0] + 1) / 2 * width, ay = (1 - outline[e][1]) / 2 * height;
                const double bx = (outline[(e + 1) % 4][0] + 1) / 2 * width,
                             by = (1 - outline[(e + 1) % 4][1]) / 2 * height;
                // The cross product divided by the edge's length is the signed distance in pixels
                // from the edge to the pixel centre, negative inside because the rows run
                // downwards. Requiring less than -1 on all four edges leaves out pixels near the
                // outline, where rounding may decide the coverage.
                const double distance = ((bx - ax) * (py - ay) - (by - ay) * (px - ax)) / std::hypot(bx - ax, by - ay);
                inside = inside && distance < -1.0;
            }
            if (inside) {
                EXPECT_EQ(pixels[(y * width + x) * 4], 64) << "seam at " << x << "," << y;
            }
        }
    }
    EXPECT_GT(covered, 0u);

    std::vector<ColouredVertex> fan;
    const float centreX = 0.031f;
    const float centreY = -0.047f;
    for (int i = 0; i < 8; ++i) {
        // 0.785398 is a quarter of pi, so eight steps make a full turn, and the 0.1 tilts the
        // spokes off the axes. The end angle of one triangle comes from the same expression as the
        // start angle of the next, so the two share that corner exactly. The last one meets the
        // first to within a few millionths of a radian.
        const float a0 = static_cast<float>(i) * 0.785398f + 0.1f;
        const float a1 = static_cast<float>(i + 1) * 0.785398f + 0.1f;
        fan.push_back(at(centreX, centreY));
        fan.push_back(at(centreX + 0.9f * std::cos(a0), centreY + 0.9f * std::sin(a0)));
        fan.push_back(at(centreX + 0.9f * std::cos(a1), centreY + 0.9f * std::sin(a1)));
    }
    pixels = drawColoured(PixelFormat::rgba8Unorm, width, height, fan, additive);
    for (std::size_t p = 0; p < width * height; ++p) {
        EXPECT_TRUE(pixels[p * 4] == 0 || pixels[p * 4] == 64) << "fan pixel " << p % width << "," << p / width;
    }
    // This is pixel (18, 11), whose centre is clip (0, 0), about half a pixel each way from the
    // hub where all eight triangles meet. It must be covered, and covered once.
    EXPECT_EQ(pixels[((height / 2) * width + width / 2) * 4], 64);
}

TEST_P(DevicePixels, InterpolatesPerspectiveCorrectly) {
    // One triangle with w of 1, 4 and 2; red carries 0, 1 and 0.5.
    constexpr std::uint32_t side = 16;
    const float ndc[3][2] = {{-0.9f, -0.9f}, {0.9f, -0.7f}, {-0.2f, 0.9f}};
    const float w[3] = {1, 4, 2};
    const float value[3] = {0, 1, 0.5f};
    std::vector<ColouredVertex> vertices;
    for (int i = 0; i < 3; ++i) {
        // The position is multiplied by w so that the division brings it back to the intended
        // place on screen: x of 0.9 with w of 4 is passed as 3.6. Only the interpolation of red is
        // affected by w, not the outline.
        vertices.push_back({{ndc[i][0] * w[i], ndc[i][1] * w[i], 0, w[i]}, {value[i], 0, 0, 1}});
    }
    const auto pixels = drawColoured(PixelFormat::rgba16Float, side, side, vertices, overwriting, {0, 0, 0, 0});
    std::size_t checked = 0;
    double largestScreenLinearGap = 0;
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            // The pixel centre in clip space (y up), and its screen-space barycentrics.
            const double px = (x + 0.5) / side * 2 - 1;
            const double py = 1 - (y + 0.5) / side * 2;
            // Twice the signed area of the triangle a, b, q. Dividing by the whole triangle's
            // value gives the weight of the corner opposite the edge a-b; the sign of the winding
            // cancels, so the weights are positive inside for either winding.
            const auto cross = [&](int a, int b, double qx, double qy) {
                return (ndc[b][0] - ndc[a][0]) * (qy - ndc[a][1]) - (ndc[b][1] - ndc[a][1]) * (qx - ndc[a][0]);
            };
            const double area = cross(0, 1, ndc[2][0], ndc[2][1]);
            const double b0 = cross(1, 2, px, py) / area;
            const double b1 = cross(2, 0, px, py) / area;
            const double b2 = cross(0, 1, px, py) / area;
            if (b0 < 0.02 || b1 < 0.02 || b2 < 0.02) continue;  // keep off the edges
            // The closed form: attributes are linear in clip space, so value/w and 1/w are
            // linear on screen.
            const double expected = (b0 * value[0] / w[0] + b1 * value[1] / w[1] + b2 * value[2] / w[2]) /
                                    (b0 / w[0] + b1 / w[1] + b2 / w[2]);
            // The value that interpolation without the division by w would give. Halfway along the
            // edge between the first two corners it is 0.5, while the correct value is 0.125 /
            // 0.625 = 0.2.
            const double screenLinear = b0 * value[0] + b1 * value[1] + b2 * value[2];
            largestScreenLinearGap = std::max(largestScreenLinearGap, std::abs(expected - screenLinear));
            EXPECT_NEAR(halfPixel(pixels, y * side + x).red, expected, 2e-3) << x << "," << y;
            ++checked;
        }
    }
    // Pixels near the edges are skipped above, so without this count a test that compared almost
    // nothing would still pass.
    EXPECT_GT(checked, 30u);
    EXPECT_GT(largestScreenLinearGap, 0.1);  // the case tells the two apart
}

TEST_P(DevicePixels, ClipsAtTheNearPlane) {
    // Depth runs from -1 at the bottom edge to 1 at the apex; Metal keeps 0 <= z <= w, so
    // only the upper half of the triangle is drawn.
    std::vector<ColouredVertex> vertices{
        {{-1, -1, -1, 1}, {1, 1, 1, 1}}, {{1, -1, -1, 1}, {1, 1, 1, 1}}, {{0, 1, 1, 1}, {1, 1, 1, 1}}};
    const auto pixels = drawColoured(PixelFormat::r8Unorm, 8, 8, vertices, overwriting);
    // Row 2 has its centre at y = 1 - 2.5 / 4 = 0.375. Depth equals y in this triangle and w is 1,
    // so the pixel lies in front of the near plane's cut and is kept.
    EXPECT_EQ(pixels[2 * 8 + 4], 255);
    // Row 6 is at y = -0.625, where depth is negative. The triangle would cover the middle of this
    // row if it were not clipped, so the whole row must still show the clear value.
    for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(pixels[6 * 8 + x], 0) << x;
}

TEST_P(DevicePixels, KeepsToTheViewportAndTheScissorRectangle) {
    const auto pipeline = colouredPipeline(PixelFormat::r8Unorm, overwriting);
    const auto quad = vertexBuffer(fullScreen({1, 1, 1, 1}));
    // Draws a full-screen quad with the given limits and returns the target as 64 characters, #
    // for a fully lit pixel. If the pass failed, its error comes back in place of the picture, so
    // a comparison that fails prints it.
    const auto draw = [&](std::optional<Viewport> viewport, std::optional<ScissorRect> scissor) {
        const auto target = makeRenderTarget(*device, PixelFormat::r8Unorm, 8, 8);
        const std::string error = renderPass(*device, target, {0, 0, 0, 1}, [&](RenderCommandEncoder& encoder) {
            encoder.setRenderPipelineState(pipeline);
            encoder.setVertexBuffer(quad, 0, 0);
            if (viewport) encoder.setViewport(*viewport);
            if (scissor) encoder.setScissorRect(*scissor);
            encoder.drawPrimitives(PrimitiveType::triangle, 0, 6);
        });
        std::string rows;
        for (const std::uint8_t value : target->inspectLevel(0)) rows += value == 255 ? '#' : '.';
        return error.empty() ? rows : error;
    };
    // Rows of the 8x8 target, top first.
    EXPECT_EQ(draw(Viewport{4, 0, 4, 4, 0, 1}, std::nullopt),
              "....####"
              "....####"
              "....####"
              "....####"
              "........"
              "........"
              "........"
              "........");
    // The rectangle is x, y, width, height counted from the top left: columns 1 and 2 of rows 2 to
    // 4.
    EXPECT_EQ(draw(std::nullopt, ScissorRect{1, 2, 2, 3}),
              "........"
              "........"
              ".##....."
              ".##....."
              ".##....."
              "........"
              "........"
              "........");
    // Columns 4 to 8 are asked for and the target ends at 7. The encoder call returns normally,
    // and the complaint arrives as the error of the pass.
    EXPECT_NE(
        draw(std::nullopt, ScissorRect{4, 4, 5, 1}).find("setScissorRect 4,4 5x1 reaches outside the pass target"),
        std::string::npos);
}

TEST_P(DevicePixels, ADrawOfBillionsOfVerticesFailsInsteadOfAllocating) {
    const auto pipeline = colouredPipeline(PixelFormat::r8Unorm, overwriting);
    const auto quad = vertexBuffer(fullScreen({1, 1, 1, 1}));
    const auto target = makeRenderTarget(*device, PixelFormat::r8Unorm, 4, 4);
    const std::string error = renderPass(*device, target, {0, 0, 0, 1}, [&](RenderCommandEncoder& encoder) {
        encoder.setRenderPipelineState(pipeline);
        encoder.setVertexBuffer(quad, 0, 0);
        // The last argument is the instance count, 2^32, which with six vertices makes about 25.8
        // billion. Cut to 32 bits it would be 0 and the draw would quietly do nothing, so the
        // count has to stay 64 bits wide up to the check.
        encoder.drawPrimitives(PrimitiveType::triangle, 0, 6, std::uint64_t{1} << 32);
    });
    // The whole text is compared, including the label that colouredPipeline sets, so changing
    // either one means changing this line as well.
    EXPECT_EQ(error, "pipeline coloured: the draw asks for more vertices or instances than this device draws at once");
}

// The name given to each device ends up in the test's name through the function at the end, so it
// must be unique and made only of letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Devices, DevicePixels,
                         ::testing::Values(PixelDevice{"vulkan",
                                                       [] {
                                                           auto made = testing::makeVulkanTestDevice();
                                                           // Only a missing driver leads to a plain skip. With
                                                           // a driver present, a device that could not be made
                                                           // is recorded as a failure with its reason; the null
                                                           // returned still makes SetUp skip the body, but the
                                                           // test counts as failed.
                                                           if (!made.device && !made.noDriver)
                                                               ADD_FAILURE() << made.reason;
                                                           return std::shared_ptr<Device>(made.device);
                                                       }}),
                         [](const auto& parameter) { return std::string(parameter.param.name); });

}  // namespace
}  // namespace vorlith::platform::gpu
