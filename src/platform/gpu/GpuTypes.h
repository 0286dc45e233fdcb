#pragma once

#include <cstdint>
#include <string_view>

// Small value types of the device. Enumerations keep the raw values of their Metal
// counterparts, because callers store and compare those numbers.
namespace vorlith::platform::gpu {

// A colour in linear floating point, as shaders and clear colours see it.
struct Color4 {
    float red = 0;
    float green = 0;
    float blue = 0;
    float alpha = 0;
    bool operator==(const Color4&) const = default;
};

struct ClearColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const ClearColor&) const = default;
};

struct Origin {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t z = 0;
    bool operator==(const Origin&) const = default;
};

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 1;
    bool operator==(const Size&) const = default;
};

struct Region {
    Origin origin;
    Size size;
    bool operator==(const Region&) const = default;
};

// Where clip space lands in the target, in pixels (y grows down), and the depth range.
struct Viewport {
    double originX = 0;
    double originY = 0;
    double width = 0;
    double height = 0;
    double znear = 0;
    double zfar = 1;
    bool operator==(const Viewport&) const = default;
};

// The pixels draws may write.
struct ScissorRect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ScissorRect&) const = default;
};

enum class LoadAction : std::uint8_t { dontCare = 0, load = 1, clear = 2 };
enum class StoreAction : std::uint8_t { dontCare = 0, store = 1 };

// Bit set of what a texture may be used for.
enum class TextureUsage : std::uint32_t {
    unknown = 0,
    shaderRead = 1,
    shaderWrite = 2,
    renderTarget = 4,
    pixelFormatView = 16,
};
constexpr TextureUsage operator|(TextureUsage a, TextureUsage b) {
    return static_cast<TextureUsage>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr bool hasUsage(TextureUsage set, TextureUsage wanted) {
    return (static_cast<std::uint32_t>(set) & static_cast<std::uint32_t>(wanted)) == static_cast<std::uint32_t>(wanted);
}

// Where a resource's memory lives. Private memory is the GPU's alone; managed memory has a
// CPU copy that must be synchronised after the GPU writes it.
enum class StorageMode : std::uint8_t { shared = 0, managed = 1, private_ = 2, memoryless = 3 };

enum class PrimitiveType : std::uint8_t { point = 0, line = 1, lineStrip = 2, triangle = 3, triangleStrip = 4 };
enum class IndexType : std::uint8_t { uint16 = 0, uint32 = 1 };
enum class Winding : std::uint8_t { clockwise = 0, counterClockwise = 1 };
enum class CullMode : std::uint8_t { none = 0, front = 1, back = 2 };

enum class SamplerMinMagFilter : std::uint8_t { nearest = 0, linear = 1 };
enum class SamplerMipFilter : std::uint8_t { notMipmapped = 0, nearest = 1, linear = 2 };
enum class SamplerAddressMode : std::uint8_t {
    clampToEdge = 0,
    mirrorClampToEdge = 1,
    repeat = 2,
    mirrorRepeat = 3,
    clampToZero = 4
};

enum class BlendFactor : std::uint8_t {
    zero = 0,
    one = 1,
    sourceColor = 2,
    oneMinusSourceColor = 3,
    sourceAlpha = 4,
    oneMinusSourceAlpha = 5,
    destinationColor = 6,
    oneMinusDestinationColor = 7,
    destinationAlpha = 8,
    oneMinusDestinationAlpha = 9,
};
enum class BlendOperation : std::uint8_t { add = 0, subtract = 1, reverseSubtract = 2, min = 3, max = 4 };

// Bit set of the colour channels a pipeline writes.
enum class ColorWriteMask : std::uint8_t { none = 0, alpha = 1, blue = 2, green = 4, red = 8, all = 15 };
constexpr ColorWriteMask operator|(ColorWriteMask a, ColorWriteMask b) {
    return static_cast<ColorWriteMask>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool writesChannel(ColorWriteMask mask, ColorWriteMask channel) {
    return (static_cast<std::uint8_t>(mask) & static_cast<std::uint8_t>(channel)) != 0;
}

enum class ShaderStage : std::uint8_t { vertex, fragment };

// The shader text a device's libraries are made from: Metal's language (the software
// device), or GLSL 4.50 for Vulkan, in the library form `makeLibrary` describes.
enum class ShaderLanguage : std::uint8_t { metal, glsl450 };

std::string_view toString(LoadAction value);
std::string_view toString(StoreAction value);
std::string_view toString(StorageMode value);
std::string_view toString(PrimitiveType value);
std::string_view toString(IndexType value);
std::string_view toString(Winding value);
std::string_view toString(CullMode value);
std::string_view toString(ShaderStage value);
std::string_view toString(ShaderLanguage value);

}  // namespace vorlith::platform::gpu
