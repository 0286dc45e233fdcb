/*
 * Checks the scene texture loader from outside, by writing small texture files into a temporary
 * project folder, loading them by name and reading back pixels, samplers, charged bytes and error
 * texts. Helpers turn an in-memory description into file bytes; a fixture ties together a folder,
 * a software device, a queue and one loader, and a second fixture adds a fake video decoder.
 * Loaded outcomes stay cached in the loader, so a test that wants a fresh result uses a new name,
 * reopens the loader or makes another fixture. Uploads are batched, so tests call `finish` before
 * reading the pixels of uploaded images.
 */
#include "scene/resources/WESceneTextures.h"

#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/SamplerState.h"
#include "platform/gpu/SoftwareDevice.h"
#include "platform/gpu/Texture.h"
#include "platform/gpu/TextureDescriptor.h"
#include "platform/image/ImageEncodingTestSupport.h"
#include "scene/engine/WESceneError.h"
#include "scene/load/WESceneFiles.h"
#include "scene/resources/WESceneVulkanTestSupport.h"
#include "testing/ByteWriter.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vorlith {
namespace {

namespace gpu = platform::gpu;

// The size and the bytes are independent, so a test can describe a level whose data does not match
// its size, such as a 4×4 level with three bytes.
struct TexMip {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> bytes;
};

// Tests fill this by position, so reordering the fields would silently change their meaning. The
// outer vector holds images, which become the pages of a sheet, and each inner vector holds the
// mips of one image.
struct TexSpec {
    std::int32_t format = 0;  // rgba8888
    std::int32_t flags = 0;
    std::int32_t imageFormat = -1;  // raw pixels
    // Zero leaves the picture size open, and the loader then maps the whole first mip. A smaller
    // nonzero size shrinks the mapped part.
    std::int32_t imageWidth = 0;
    std::int32_t imageHeight = 0;
    std::vector<std::vector<TexMip>> images;
};

// With frames, a sprite sheet: the flag is set and the frame table follows the images.
std::vector<std::uint8_t> texBytes(const TexSpec& spec, const std::vector<WETextureFile::Frame>& frames = {}) {
    // Values are written in the order the reader expects, so a field cannot move without breaking
    // every test file. No check is made that the sizes agree with the data, which lets tests
    // produce broken files.
    testing::ByteWriter w;
    w.cString("TEXV0005").cString("TEXI0000");                        // magics
    // The sheet flag is derived from the frames, so a caller cannot pass frames and forget the bit
    // that announces them.
    w.i32(spec.format).i32(spec.flags | (frames.empty() ? 0 : 0x4));  // pixel format, flags
    w.i32(0).i32(0);                                                  // texture size
    w.i32(spec.imageWidth).i32(spec.imageHeight);
    w.cString("TEXB0003").i32(static_cast<std::int32_t>(spec.images.size())).i32(spec.imageFormat);
    for (const auto& mips : spec.images) {
        w.i32(static_cast<std::int32_t>(mips.size()));
        for (const auto& mip : mips) {
            // The size comes from the spec but the stored length below comes from the real byte
            // count, so a level with too little data still leaves the file readable up to the next
            // level.
            w.i32(mip.width).i32(mip.height).i32(0).i32(0);  // size, not LZ4, decompressed size
            w.i32(static_cast<std::int32_t>(mip.bytes.size())).raw(mip.bytes);
        }
    }
    if (!frames.empty()) {
        w.cString("TEXS0002").i32(static_cast<std::int32_t>(frames.size()));  // magic, frame count
        for (const auto& frame : frames) {
            w.i32(static_cast<std::int32_t>(frame.image)).f32(static_cast<float>(frame.duration));
            w.f32(static_cast<float>(frame.x)).f32(static_cast<float>(frame.y));
            w.f32(static_cast<float>(frame.width)).f32(static_cast<float>(frame.widthY));
            w.f32(static_cast<float>(frame.heightX)).f32(static_cast<float>(frame.height));
        }
    }
    return w.bytes();
}

TexMip rgbaMip(std::int32_t width, std::int32_t height, std::uint8_t value = 7) {
    return {width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 4), value)};
}

// One dxt mip: 8 or 16 bytes per 4×4 block.
TexMip blockMip(std::int32_t width, std::int32_t height, std::int32_t blockBytes) {
    // Rounding up gives partly covered edge blocks their full storage. An 8×8 level has 2 × 2 = 4
    // blocks, so 64 bytes at 16 a block.
    const auto blocks = static_cast<std::size_t>(((width + 3) / 4) * ((height + 3) / 4));
    return {width, height, std::vector<std::uint8_t>(blocks * static_cast<std::size_t>(blockBytes), 0x55)};
}

// Each instance has its own folder, device and caches, so nothing leaks between cases. Members are
// destroyed in reverse order: the loader goes first and can still commit its pending uploads while
// the queue, device and folder exist.
struct TexturesFixture {
    testing::TemporaryFolder folder;
    std::shared_ptr<gpu::SoftwareDevice> device;
    std::shared_ptr<gpu::CommandQueue> queue;
    std::unique_ptr<WESceneTextures> textures;

    explicit TexturesFixture(gpu::DeviceProperties properties = {}) {
        device = gpu::SoftwareDevice::make({properties});
        queue = device->makeCommandQueue();
        std::filesystem::create_directories(folder / "project");
        std::filesystem::create_directories(folder / "assets");
        open();
    }
    // Replaces the loader with one that has empty caches and default settings. Changes made
    // directly on the old one, such as `maxBytes` or `makeVideo`, are lost.
    void open() {
        auto files = std::make_shared<WESceneFiles>(folder / "project", folder / "assets");
        textures = std::make_unique<WESceneTextures>(device, files, queue);
    }
    // Writes below the project folder, creating parent folders as needed. A file written after
    // `open` is still found, provided its name has not been asked for before.
    void write(const std::string& relative, const std::vector<std::uint8_t>& bytes) const {
        const auto path = folder / ("project/" + relative);
        std::filesystem::create_directories(path.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a test can load the file.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Turns a load into its error text, so expectations can compare plain strings. A load that
    // succeeds gives a fixed text that matches none of the expected messages, so an unexpected
    // success fails the comparison.
    std::string failure(std::string_view name) {
        try {
            (void)textures->texture(name);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "(no error)";
    }
};

// Two spellings of one texture must give the same key, or it would be loaded and charged twice.
// Case is folded, empty and "." path parts vanish, and a name already ending in ".tex" gets no
// "materials/" prefix. A scope is normalised the same way and put before a "|", so the same name
// in two scopes stays apart.
TEST(WESceneTextures, KeysFolderAndCaseTogether) {
    struct Case {
        const char* name;
        std::optional<const char*> scope;
        const char* key;
    };
    const std::vector<Case> cases = {
        {"Util/White", std::nullopt, "materials/util/white.tex"},
        {"materials/util/white.tex", std::nullopt, "materials/util/white.tex"},
        {"Foo/Bar.TEX", std::nullopt, "foo/bar.tex"},
        {"grass", "Effects//Wind/", "effects/wind|materials/grass.tex"},
        {"./a//b", std::nullopt, "materials/a/b.tex"},
    };
    for (const Case& c : cases) {
        const auto scope = c.scope ? std::optional<std::string_view>(*c.scope) : std::nullopt;
        EXPECT_EQ(WESceneTextures::key(c.name, scope), c.key) << c.name;
    }
    // Unlike the key, the path keeps the case of the name, so it can still be used to look up the
    // file.
    EXPECT_EQ(WESceneTextures::path("Foo/Bar.TEX"), "Foo/Bar.TEX");
    EXPECT_EQ(WESceneTextures::path("grass"), "materials/grass.tex");
}

// Each level halves both sides but never goes below one pixel or one block. For bc1 at 6×6 that is
// 4 blocks, then 1 block for 3×3: 32 + 8 = 40 bytes. The case with 70 levels makes sure that sizes
// stay at one pixel even when the level number exceeds the bits of a 64-bit integer.
TEST(WESceneTextures, CountsBytesPerFormat) {
    struct Case {
        gpu::PixelFormat format;
        std::int64_t width, height, levels, bytes;
    };
    const std::vector<Case> cases = {
        {gpu::PixelFormat::r8Unorm, 4, 4, 3, 16 + 4 + 1}, {gpu::PixelFormat::rg8Unorm, 4, 2, 1, 16},
        {gpu::PixelFormat::rgba8Unorm, 2, 2, 2, 16 + 4},  {gpu::PixelFormat::bc1Rgba, 6, 6, 2, 4 * 8 + 8},
        {gpu::PixelFormat::bc3Rgba, 4, 4, 3, 16 * 3},     {gpu::PixelFormat::bgra8Unorm, 1, 1, 70, 70 * 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WESceneTextures::byteCount(c.format, c.width, c.height, c.levels), c.bytes)
            << gpu::toString(c.format);
    }
}

// On a Vulkan device a texture is charged what the device really allocated for it, which
// the scene renderer's budget also counts.
class WESceneTexturesOnVulkan : public testing::scene::VulkanSceneTest {};

// The folders are empty, so the name resolves to the generated noise. Its nine levels hold 87,381
// pixels, or 349,524 bytes, which is a lower bound: a real allocation may be padded. The loader's
// charge must equal the allocation exactly, while the device total may also include other
// allocations.
TEST_F(WESceneTexturesOnVulkan, ChargesTheDevicesRealAllocation) {
    testing::TemporaryFolder folder;
    std::filesystem::create_directories(folder / "project");
    std::filesystem::create_directories(folder / "assets");
    auto files = std::make_shared<WESceneFiles>(folder / "project", folder / "assets");
    WESceneTextures textures(device, files, device->makeCommandQueue());
    const auto noise = textures.texture("util/clouds");
    // The noise goes through the pending command buffer, so its pixels can be read back only after
    // this commit and wait.
    textures.finish();
    const auto pixels = WESceneTextures::byteCount(gpu::PixelFormat::rgba8Unorm, 256, 256, 9);
    EXPECT_GE(static_cast<std::int64_t>(noise.texture->allocatedSize()), pixels);
    EXPECT_EQ(textures.bytes, static_cast<std::int64_t>(noise.texture->allocatedSize()));
    EXPECT_GE(static_cast<std::int64_t>(device->currentAllocatedSize()), textures.bytes);
    EXPECT_EQ(noise.texture->inspectLevel(0), WESceneTextures::noiseBytes());
}

// Without a file, known names under "util/" get generated textures: single colours or tiling
// noise. Colours are clamped and free of charge, while noise repeats, has mips and counts towards
// the budget.
TEST(WESceneTextures, FillsMissingUtilTexturesWithPlaceholders) {
    TexturesFixture f;
    const auto white = f.textures->texture("util/white");
    EXPECT_EQ(white.texture->width(), 1U);
    EXPECT_EQ(white.texture->inspectLevel(0), (std::vector<std::uint8_t>{255, 255, 255, 255}));
    EXPECT_EQ(white.sampler->descriptor().sAddressMode, gpu::SamplerAddressMode::clampToEdge);
    EXPECT_EQ(white.sampler->descriptor().minFilter, gpu::SamplerMinMagFilter::linear);
    EXPECT_EQ(white.mapped, (std::array<std::int64_t, 2>{1, 1}));
    EXPECT_EQ(f.textures->texture("Util/FlatNormal").texture->inspectLevel(0),
              (std::vector<std::uint8_t>{128, 128, 255, 255}));
    // Comparing the texture pointers shows that a named colour and `solid` share one cached
    // texture instead of making two equal ones.
    EXPECT_EQ(f.textures->solid({0, 0, 0, 255}).texture, f.textures->texture("util/black").texture);
    EXPECT_EQ(f.textures->bytes, 0);  // colours are not charged

    const auto noise = f.textures->texture("util/clouds");
    f.textures->finish();
    EXPECT_EQ(noise.texture->width(), 256U);
    EXPECT_EQ(noise.texture->mipmapLevelCount(), 9U);
    EXPECT_EQ(noise.texture->inspectLevel(0), WESceneTextures::noiseBytes());
    EXPECT_EQ(noise.sampler->descriptor().sAddressMode, gpu::SamplerAddressMode::repeat);
    EXPECT_EQ(noise.sampler->descriptor().mipFilter, gpu::SamplerMipFilter::linear);
    // Holds only because the colours loaded before cost nothing, so the noise is the whole charge.
    EXPECT_EQ(f.textures->bytes, WESceneTextures::byteCount(gpu::PixelFormat::rgba8Unorm, 256, 256, 9));

    // One letter more in the folder name and no placeholder applies, so the ordinary error comes
    // through, naming the path that was tried.
    EXPECT_EQ(f.failure("utils/white"), "materials/utils/white.tex not found");

    // A scene's own file wins over the placeholder.
    TexturesFixture own;
    own.write("materials/util/white.tex", texBytes({0, 0, -1, 0, 0, {{rgbaMip(2, 2, 9)}}}));
    own.open();
    EXPECT_EQ(own.textures->texture("util/white").texture->width(), 2U);
}

// Pins the seed and the order of the shifts, so the noise stays the same on every run. The state
// goes from 0x9E3779B9 through 0x710059B9 and 0x71006139 to 0x510C4619, and the first byte is its
// low byte, 0x19.
TEST(WESceneTextures, FirstNoiseBytesFollowTheXorshiftGenerator) {
    std::uint32_t state = 0x9E3779B9U;
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    EXPECT_EQ(WESceneTextures::noiseBytes()[0], static_cast<std::uint8_t>(state));
}

TEST(WESceneTextures, StoresFailuresAndDoesNotReadTheFileAgain) {
    TexturesFixture f;
    EXPECT_EQ(f.failure("rock"), "materials/rock.tex not found");
    // A valid file now exists under the failed name. The same error below therefore proves that
    // the stored outcome is used and the disk is not consulted again.
    f.write("materials/rock.tex", texBytes({0, 0, -1, 0, 0, {{rgbaMip(2, 2)}}}));
    EXPECT_EQ(f.failure("rock"), "materials/rock.tex not found");

    struct Case {
        const char* name;
        TexSpec spec;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"empty", {0, 0, -1, 0, 0, {{TexMip{0, 4, {}}}}}, "empty has an empty image"},
        // The reader's own errors pass through unchanged.
        {"noimage", {0, 0, -1, 0, 0, {}}, "image count 0 is outside 1...100"},
    };
    // The second call of each pair takes its error from the cache and must give the same text as
    // the first.
    for (const Case& c : cases) {
        f.write(std::string("materials/") + c.name + ".tex", texBytes(c.spec));
        EXPECT_EQ(f.failure(c.name), c.message);
        EXPECT_EQ(f.failure(c.name), c.message);
    }
}

// A 4×4 image gets a generated chain of three levels: 64 + 16 + 4 = 84 bytes. With a limit of 167
// the first image fits, and the second would reach 168 and is refused.
TEST(WESceneTextures, KeepsWithinTheBudget) {
    TexturesFixture f;
    f.write("materials/a.tex", texBytes({0, 0, -1, 0, 0, {{rgbaMip(4, 4)}}}));
    f.write("materials/b.tex", texBytes({0, 0, -1, 0, 0, {{rgbaMip(4, 4)}}}));
    f.write("materials/c.tex", texBytes({0, 0, -1, 0, 0, {{rgbaMip(1, 1)}}}));
    const std::int64_t size = WESceneTextures::byteCount(gpu::PixelFormat::rgba8Unorm, 4, 4, 3);
    f.textures->maxBytes = size * 2 - 1;
    EXPECT_NO_THROW((void)f.textures->texture("a"));
    EXPECT_EQ(f.textures->bytes, size);
    EXPECT_EQ(f.failure("b"), "textures over 0 MB");
    EXPECT_TRUE(f.textures->overBudget);
    // A refused texture must leave no charge behind, or later ones that fit would be turned away
    // too.
    EXPECT_EQ(f.textures->bytes, size);
    EXPECT_NO_THROW((void)f.textures->texture("c"));  // a later one that fits still loads
    // After the 4-byte texture, 88 bytes are used. The limit becomes 172, which the next 84 bytes
    // reach exactly, so the comparison has to allow equality.
    f.textures->maxBytes = f.textures->bytes + size;  // exactly full
    f.write("materials/d.tex", texBytes({0, 0, -1, 0, 0, {{rgbaMip(4, 4)}}}));
    EXPECT_NO_THROW((void)f.textures->texture("d"));

    struct Case {
        std::uint64_t workingSet;
        std::int64_t budget;
    };
    // Half of 8 GiB would be 4 GiB, so the cap of 3,072 MiB applies. Half of 4 GiB is 2,048 MiB
    // and stays below the cap.
    for (const Case& c : std::vector<Case>{{std::uint64_t{8} << 30, 3072}, {std::uint64_t{4} << 30, 2048}}) {
        gpu::DeviceProperties properties;
        properties.recommendedMaxWorkingSetSize = c.workingSet;
        TexturesFixture sized(properties);
        EXPECT_EQ(sized.textures->maxBytes >> 20, c.budget);
    }
}

// With block support, compressed images keep their stored levels, up to the first whose size
// breaks the halving chain. Without it they are expanded to rgba8 and get a full generated chain,
// so one stored 8×8 level becomes four. The format combo still reports the file's own format
// number after the expansion.
TEST(WESceneTextures, ChoosesFormatsAndExpandsBlocksWithoutDeviceSupport) {
    gpu::DeviceProperties noBlocks;
    noBlocks.supportsBCTextureCompression = false;
    struct Case {
        bool blocks;
        TexSpec spec;
        gpu::PixelFormat format;
        std::uint32_t levels;
        std::int64_t combo;
        std::array<std::int64_t, 2> mapped;
    };
    const std::vector<Case> cases = {
        {true, {4, 0, -1, 0, 0, {{blockMip(8, 8, 16), blockMip(4, 4, 16)}}}, gpu::PixelFormat::bc3Rgba, 2, 4, {8, 8}},
        {false, {4, 0, -1, 0, 0, {{blockMip(8, 8, 16)}}}, gpu::PixelFormat::rgba8Unorm, 4, 4, {8, 8}},
        // The third stored mip has the wrong size: two levels.
        {true,
         {7, 0, -1, 0, 0, {{blockMip(16, 16, 8), blockMip(8, 8, 8), blockMip(8, 8, 8)}}},
         gpu::PixelFormat::bc1Rgba,
         2,
         7,
         {16, 16}},
        {true,
         {9, 0, -1, 0, 0, {{TexMip{4, 2, std::vector<std::uint8_t>(8, 3)}}}},
         gpu::PixelFormat::r8Unorm,
         3,
         9,
         {4, 2}},
        {true,
         {8, 0, -1, 0, 0, {{TexMip{2, 2, std::vector<std::uint8_t>(8, 3)}}}},
         gpu::PixelFormat::rg8Unorm,
         2,
         8,
         {2, 2}},
        // A picture smaller than its mip: the texture stays whole, the mapped part shrinks.
        {true, {0, 0, -1, 3, 2, {{rgbaMip(4, 4)}}}, gpu::PixelFormat::rgba8Unorm, 3, 0, {3, 2}},
        {true, {0, 0, -1, 0, 0, {{rgbaMip(1, 1)}}}, gpu::PixelFormat::rgba8Unorm, 1, 0, {1, 1}},
    };
    int index = 0;
    for (const Case& c : cases) {
        // A fresh fixture per case lets the byte check below compare the total with this one
        // texture.
        TexturesFixture f(c.blocks ? gpu::DeviceProperties{} : noBlocks);
        const std::string name = "t" + std::to_string(index++);
        f.write("materials/" + name + ".tex", texBytes(c.spec));
        const auto made = f.textures->texture(name);
        f.textures->finish();
        EXPECT_EQ(made.texture->pixelFormat(), c.format) << name;
        EXPECT_EQ(made.texture->mipmapLevelCount(), c.levels) << name;
        EXPECT_EQ(made.formatCombo, c.combo) << name;
        EXPECT_EQ(made.mapped, c.mapped) << name;
        EXPECT_EQ(made.sampler->descriptor().mipFilter,
                  c.levels > 1 ? gpu::SamplerMipFilter::linear : gpu::SamplerMipFilter::notMipmapped)
            << name;
        EXPECT_EQ(f.textures->bytes,
                  WESceneTextures::byteCount(c.format, made.texture->width(), made.texture->height(), c.levels))
            << name;
    }
}

// Red and green differ for each pixel, so a wrong row stride or crop cannot pass unnoticed, and
// full alpha keeps the colours exact.
TEST(WESceneTextures, DecodesEmbeddedPicturesAndCropsThemToTheImageSize) {
    TexturesFixture f;
    std::vector<std::uint8_t> rgba;
    for (std::uint8_t i = 0; i < 12; ++i) rgba.insert(rgba.end(), {i, static_cast<std::uint8_t>(100 + i), 7, 255});
    const auto png = platform::testing::encodePng(rgba, 4, 3);
    // Image format 13 is a PNG file inside the mip; the picture is 3×2 of the stored 4×3.
    f.write("materials/picture.tex", texBytes({0, 0, 13, 3, 2, {{TexMip{4, 3, png}}}}));
    const auto made = f.textures->texture("picture");
    f.textures->finish();
    EXPECT_EQ(made.texture->width(), 3U);
    EXPECT_EQ(made.texture->height(), 2U);
    EXPECT_EQ(made.texture->pixelFormat(), gpu::PixelFormat::rgba8Unorm);
    EXPECT_EQ(made.mapped, (std::array<std::int64_t, 2>{3, 2}));
    EXPECT_EQ(made.formatCombo, 0);
    std::vector<std::uint8_t> expected;
    // Stored rows are 16 bytes long, of which the crop keeps 12. The second row is therefore bytes
    // 16 to 27, and the fourth pixel of each row is dropped.
    for (std::size_t y = 0; y < 2; ++y) {
        expected.insert(expected.end(), rgba.begin() + static_cast<std::ptrdiff_t>(y * 16),
                        rgba.begin() + static_cast<std::ptrdiff_t>(y * 16 + 12));
    }
    EXPECT_EQ(made.texture->inspectLevel(0), expected);

    // A picture over the budget is never decoded.
    f.textures->maxBytes = f.textures->bytes + 10;
    // The first level alone needs 4 × 3 × 4 = 48 bytes, well over the 10 that are left.
    f.write("materials/big.tex", texBytes({0, 0, 13, 0, 0, {{TexMip{4, 3, png}}}}));
    EXPECT_EQ(f.failure("big"), "textures over 0 MB");
}

// Each colour is multiplied by 255, divided by alpha and rounded to nearest: 64 at alpha 128 gives
// 127.5, so 128, and 128 gives 255. Alpha itself is unchanged.
TEST(WESceneTextures, UnpremultipliesPictures) {
    auto picture = *platform::RgbaImage::create(1, 1, platform::RgbaImage::Alpha::premultiplied);
    const std::uint8_t pixel[] = {64, 0, 128, 128};
    std::copy(std::begin(pixel), std::end(pixel), picture.pixels().begin());
    EXPECT_EQ(WESceneTextures::rgbaBytes(picture), (platform::PixelBytes{128, 0, 255, 128}));
}

TEST(WESceneTextures, UploadsThroughStagingAndSplitsLargeBatches) {
    TexturesFixture f;
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 16; ++i) pixels.insert(pixels.end(), {static_cast<std::uint8_t>(i), 1, 2, 3});
    f.write("materials/a.tex", texBytes({0, 0x1 | 0x2, -1, 0, 0, {{TexMip{4, 4, pixels}}}}));
    f.write("materials/b.tex", texBytes({0, 0, -1, 0, 0, {{rgbaMip(4, 4)}}}));
    // One upload stages 64 bytes. A second in the same batch would make 128, over the limit of
    // 100, so the first batch has to be committed before it.
    f.textures->stagingLimit = 100;  // each 64-byte upload goes into its own command buffer
    const auto a = f.textures->texture("a");
    const auto before = f.device->faults().calls(gpu::FaultKind::commandBuffer);
    (void)f.textures->texture("b");
    EXPECT_EQ(f.device->faults().calls(gpu::FaultKind::commandBuffer), before + 1);
    f.textures->finish();
    EXPECT_EQ(f.textures->pending, nullptr);
    EXPECT_EQ(f.textures->pendingBytes, 0);
    EXPECT_EQ(a.texture->inspectLevel(0), pixels);
    EXPECT_EQ(a.texture->inspectLevel(2).size(), 4U);  // mips generated down to 1×1
    EXPECT_EQ(a.sampler->descriptor().sAddressMode, gpu::SamplerAddressMode::clampToEdge);
    EXPECT_EQ(a.sampler->descriptor().minFilter, gpu::SamplerMinMagFilter::nearest);
    EXPECT_EQ(a.sampler->descriptor().mipFilter, gpu::SamplerMipFilter::nearest);
    // A texture that is already clamped keeps its own sampler, so its nearest filtering is not
    // lost.
    EXPECT_EQ(f.textures->clamped(a).sampler, a.sampler);

    const auto noise = f.textures->texture("util/noise");
    const auto clampedNoise = f.textures->clamped(noise);
    // Samplers are cached by their settings, so the clamped noise has the very object that
    // `sampler` returns for clamped, linear and mipmapped. Only the sampler is swapped; the
    // texture remains shared.
    EXPECT_EQ(clampedNoise.sampler, f.textures->sampler(true, false, true));
    EXPECT_EQ(clampedNoise.texture, noise.texture);
}

// Abandoning a load is not a property of the texture, so unlike other failures it is not cached,
// and the same name loads once work may go on. Names already in the cache are returned without
// asking.
TEST(WESceneTextures, StopsWhenTheLoadIsAbandoned) {
    TexturesFixture f;
    (void)f.textures->texture("util/white");
    bool keepGoing = false;
    f.textures->shouldContinue = [&] { return keepGoing; };
    EXPECT_THROW((void)f.textures->texture("util/black"), WESceneCancelled);
    EXPECT_NO_THROW((void)f.textures->texture("util/white"));  // cached
    keepGoing = true;
    EXPECT_NO_THROW((void)f.textures->texture("util/black"));  // not stored: asked again
}

// One 12-byte box whose first four bytes give its own length. It stands for a whole video, because
// the fixture's decoder compares these bytes and does not parse them.
std::vector<std::uint8_t> mp4Bytes() { return {0, 0, 0, 12, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'}; }

// Decodes nothing: hands out videos of a chosen size, and fails for the name "broken".
struct VideoFixture : TexturesFixture {
    // The size the fake decoder reports, separate from the size declared in the file, so tests can
    // make the two disagree.
    std::array<std::int64_t, 2> nextSize{16, 16};

    VideoFixture() {
        // Videos are charged 32 bytes a pixel, so two of 3072×3072 take about 604 million bytes.
        // The raised budget keeps it from refusing them before the video limits are reached.
        textures->maxBytes = std::int64_t{4} << 30;
        // The callback holds a pointer to this fixture and reads `nextSize` at each call, so a
        // test can change the size between loads.
        textures->makeVideo = [this](std::vector<std::uint8_t> mp4, const std::string& name) {
            if (name == "broken") throw WESceneError("no video track");
            EXPECT_EQ(mp4, mp4Bytes());
            auto video = std::make_shared<WESceneVideo>();
            video->size = nextSize;
            video->firstFrame =
                device->makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba8Unorm, 1, 1, false));
            return video;
        };
    }
    // Width and height are the declared size, checked before decoding; the mip itself is 0×0 and
    // carries only the video data. Use a new name for each call, since a repeated one returns the
    // cached outcome.
    WESceneTexture show(const std::string& name, std::int32_t width, std::int32_t height) {
        write("materials/" + name + ".tex", texBytes({0, 0x20 | 0x2, 35, width, height, {{TexMip{0, 0, mp4Bytes()}}}}));
        return textures->texture(name);
    }
    // Works by pointer, because `solid` returns the same texture for the same colour.
    bool transparent(const WESceneTexture& shown) { return shown.texture == textures->solid({0, 0, 0, 0}).texture; }
};

// One 3072×3072 video has 9,437,184 pixels, exactly the limit for one, and two reach the joint
// limit exactly. After that even a single pixel more is refused. The 4097×2 video has few pixels
// but fails on its side, and its note shows that a video's own size is judged before the joint
// total.
TEST(WESceneTextures, LimitsVideosByPixels) {
    VideoFixture f;
    f.nextSize = {3072, 3072};
    EXPECT_FALSE(f.transparent(f.show("big1", 3072, 3072)));
    EXPECT_FALSE(f.transparent(f.show("big2", 3072, 3072)));  // exactly 18,874,368 together
    EXPECT_TRUE(f.transparent(f.show("big3", 1, 1)));
    EXPECT_EQ(f.textures->notes.back(), "video big3 shows transparent: videos over 18874368 pixels together");
    EXPECT_TRUE(f.transparent(f.show("wide", 4097, 2)));
    EXPECT_EQ(f.textures->notes.back(), "video wide shows transparent: 4097\u00D72 over 4096 a side or 9437184 pixels");

    // Declared 0×0 passes as 1×1 and meets the limits again with its real size.
    VideoFixture g;
    g.nextSize = {3072, 3072};
    EXPECT_FALSE(g.transparent(g.show("big", 3072, 3072)));
    // The declared size passes as one pixel, so decoding goes ahead. The real 9,440,256 pixels
    // would bring the total to 18,877,440, so the video is dropped after decoding but still counts
    // as an attempt.
    g.nextSize = {3072, 3073};
    EXPECT_TRUE(g.transparent(g.show("unsized", 0, 0)));
    EXPECT_EQ(g.textures->notes.back(), "video unsized shows transparent: videos over 18874368 pixels together");
    EXPECT_EQ(g.textures->videos.size(), 1U);
    EXPECT_EQ(g.textures->videoAttempts, 2);
}

TEST(WESceneTextures, LimitsVideosByCountAndBudget) {
    VideoFixture f;
    const auto made = f.show("first", 16, 16);
    EXPECT_EQ(made.mapped, (std::array<std::int64_t, 2>{16, 16}));
    ASSERT_NE(made.video, nullptr);
    EXPECT_EQ(made.sampler->descriptor().sAddressMode, gpu::SamplerAddressMode::clampToEdge);
    EXPECT_EQ(made.sampler->descriptor().mipFilter, gpu::SamplerMipFilter::notMipmapped);
    EXPECT_TRUE(f.transparent(f.show("broken", 16, 16)));
    EXPECT_EQ(f.textures->notes.back(), "video broken shows transparent: no video track");
    // These six follow one good and one broken video, making eight attempts but seven videos.
    // Failed decodes use up attempts too, so a scene full of broken videos cannot keep the decoder
    // busy without end.
    for (int i = 0; i < 6; ++i) (void)f.show("v" + std::to_string(i), 16, 16);
    EXPECT_EQ(f.textures->videoAttempts, 8);
    EXPECT_EQ(f.textures->videos.size(), 7U);
    EXPECT_TRUE(f.transparent(f.show("ninth", 16, 16)));
    EXPECT_EQ(f.textures->notes.back(), "video ninth shows transparent: over 8 videos");
    // Each kept video costs 16 × 16 × 32 = 8,192 bytes, and the broken one leaves no charge.
    EXPECT_EQ(f.textures->bytes, 7 * 16 * 16 * 32);

    // The budget refuses a video with its error instead of showing it transparent.
    VideoFixture tight;
    tight.textures->maxBytes = 100;
    tight.write("materials/tight.tex", texBytes({0, 0x20, 35, 16, 16, {{TexMip{0, 0, mp4Bytes()}}}}));
    EXPECT_EQ(tight.failure("tight"), "textures over 0 MB");
    EXPECT_TRUE(tight.textures->overBudget);
}

TEST(WESceneTextures, LoadsSpriteSheetsPageByPage) {
    TexturesFixture f;
    using Frame = WETextureFile::Frame;
    const TexSpec one{0, 0, -1, 0, 0, {{rgbaMip(1024, 512)}}};
    f.write("materials/one.tex", texBytes(one, {Frame{0, 0.5, 256, 0, 128, 0, 0, 64}, Frame{0, 0, 0, 0, 4, 0, 0, 4}}));
    const auto sheet = f.textures->sheet("one");
    ASSERT_TRUE(sheet.has_value());
    ASSERT_EQ(sheet->pages.size(), 1U);
    EXPECT_EQ(sheet->frames[0], (Frame{0, 0.5, 0.25, 0, 0.125, 0, 0, 0.125}));
    EXPECT_EQ(sheet->ends, (std::vector<double>{0.5, 0.5 + 1.0 / 60.0}));
    EXPECT_EQ(sheet->pages[0].texture, f.textures->texture("one").texture);  // one upload for both
    // The page is charged once although both `sheet` and `texture` asked for it. The two frames
    // add 72 bytes each.
    EXPECT_EQ(f.textures->bytes, WESceneTextures::byteCount(gpu::PixelFormat::rgba8Unorm, 1024, 512, 11) + 2 * 72);

    const TexSpec third{0, 0, -1, 0, 0, {{rgbaMip(2, 2)}, {rgbaMip(4, 4)}, {rgbaMip(8, 8)}}};
    // The single frame lies on the last page, yet all three are loaded and keep their file order,
    // so a frame's image number can index them. Its 8 pixels are divided by that page's width of
    // 8, not by the first page's 2.
    f.write("materials/third.tex", texBytes(third, {Frame{2, 1, 0, 0, 8, 0, 0, 8}}));
    const auto thirdSheet = f.textures->sheet("third");
    ASSERT_TRUE(thirdSheet.has_value());
    ASSERT_EQ(thirdSheet->pages.size(), 3U);
    EXPECT_EQ(thirdSheet->pages[1].texture->width(), 4U);
    EXPECT_EQ(thirdSheet->frames[0].width, 1.0);

    f.write("materials/plain.tex", texBytes({0, 0, -1, 0, 0, {{rgbaMip(2, 2)}}}));
    EXPECT_FALSE(f.textures->sheet("plain").has_value());
    // Asking for a sheet that does not exist gives an empty result, whereas `texture` throws for
    // the same name.
    EXPECT_FALSE(f.textures->sheet("missing").has_value());
}

// The exception carries a usable sheet with one page and one frame, so a caller can show a still
// picture. The first frame is 2 of 4 pixels wide, which gives 0.5.
TEST(WESceneTextures, HoldsASheetAtItsFirstFrameWhenALaterPageFails) {
    TexturesFixture f;
    using Frame = WETextureFile::Frame;
    // Page 1's pixels are too short to upload.
    const TexSpec broken{0, 0, -1, 0, 0, {{rgbaMip(4, 4)}, {TexMip{4, 4, std::vector<std::uint8_t>(3)}}}};
    f.write("materials/broken.tex", texBytes(broken, {Frame{0, 1, 0, 0, 2, 0, 0, 2}, Frame{1, 1, 0, 0, 4, 0, 0, 4}}));
    std::string first;
    try {
        (void)f.textures->sheet("broken");
        ADD_FAILURE() << "a broken sheet loaded whole";
    } catch (const WESceneStillSheet& still) {
        first = still.what();
        ASSERT_EQ(still.sheet.pages.size(), 1U);
        EXPECT_EQ(still.sheet.frames, (std::vector<Frame>{Frame{0, 1, 0, 0, 0.5, 0, 0, 0.5}}));
    }
    EXPECT_FALSE(first.empty());
    // The new file is valid and has no frame table, so reading it would return an empty result.
    // The exception below can therefore come only from the stored outcome.
    f.write("materials/broken.tex", texBytes({0, 0, -1, 0, 0, {{rgbaMip(2, 2)}}}));  // not read again
    EXPECT_THROW((void)f.textures->sheet("broken"), WESceneStillSheet);

    // Without its first page there is no sheet at all.
    const TexSpec noFirst{0, 0, -1, 0, 0, {{TexMip{0, 4, {}}}}};
    f.write("materials/nofirst.tex", texBytes(noFirst, {Frame{0, 1, 0, 0, 1, 0, 0, 1}}));
    try {
        (void)f.textures->sheet("nofirst");
        ADD_FAILURE() << "a sheet without its first page loaded";
    } catch (const WESceneStillSheet&) {
        ADD_FAILURE() << "held at a first frame it does not have";
    } catch (const WESceneError& error) {
        // The first page's own error arrives unwrapped, because there is no picture to hold the
        // sheet at.
        EXPECT_EQ(error.description(), "nofirst has an empty image");
    }
}

}  // namespace
}  // namespace vorlith
