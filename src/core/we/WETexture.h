#pragma once

#include "core/we/WETextureFrame.h"
#include "platform/image/RgbaImage.h"
#include "platform/values/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace vorlith {

class WEBinaryReader;

// A Wallpaper Engine `.tex` file made into one still picture, or the MP4 data of a video
// texture. The static section readers walk the file's header, image container and frame
// table without decoding pixels; `WETextureFile`, the scene engine's view of the same
// file, shares them and the payload decoding below.
class WETexture {
public:
    // Charged with a picture's pixel count before the expensive work; may throw to stop it.
    using Spend = std::function<void(std::int64_t)>;

    // Pixel format codes of raw mips.
    static constexpr std::int64_t rgba8888 = 0;
    static constexpr std::int64_t dxt5 = 4;
    static constexpr std::int64_t dxt3 = 6;
    static constexpr std::int64_t dxt1 = 7;
    static constexpr std::int64_t rg88 = 8;
    static constexpr std::int64_t r8 = 9;

    // Header flag bits.
    static constexpr std::int64_t pointSamplingFlag = 0x1;
    static constexpr std::int64_t clampFlag = 0x2;
    static constexpr std::int64_t spriteSheetFlag = 0x4;
    static constexpr std::int64_t videoFlag = 0x20;
    static constexpr std::int64_t volumeFlag = 0x40;

    // Image formats of the container: -1 raw pixels, 35 video, 0...34 an encoded file.
    static constexpr std::int64_t rawImageFormat = -1;
    static constexpr std::int64_t videoImageFormat = 35;

    struct Mip {
        std::int64_t width = 0;
        std::int64_t height = 0;
        bool lz4 = false;
        std::int64_t decompressedSize = 0;
        std::span<const std::uint8_t> data;  // a view of the file's buffer
    };

    struct Header {
        std::int64_t format = 0;
        std::int64_t flags = 0;
        std::int64_t imageWidth = 0;
        std::int64_t imageHeight = 0;
        friend bool operator==(const Header&, const Header&) = default;
    };

    struct Images {
        std::int64_t imageFormat = rawImageFormat;
        std::vector<std::vector<Mip>> images;  // per image, the kept mips in file order
    };

    struct FirstMips {
        std::int64_t imageFormat = rawImageFormat;
        std::vector<Mip> mips;  // the full-size mip of each image
    };

    struct FirstFrame {
        std::int64_t image = 0;
        Rect rect;
    };

    // A mip's bytes after any LZ4 decoding. Undecoded data stays a view of the file's
    // buffer; decoded data is owned here. Move-only so the view never dangles.
    class Payload {
    public:
        explicit Payload(std::span<const std::uint8_t> view) : view_(view) {}
        explicit Payload(platform::PixelBytes owned) : owned_(std::move(owned)), view_(owned_) {}
        Payload(Payload&&) noexcept = default;
        Payload& operator=(Payload&&) noexcept = default;
        Payload(const Payload&) = delete;
        Payload& operator=(const Payload&) = delete;

        std::span<const std::uint8_t> bytes() const { return view_; }
        // The first `count` bytes as an owned buffer: decoded data moves out without a copy.
        platform::PixelBytes take(std::size_t count) && {
            if (owned_.empty()) return {view_.begin(), view_.begin() + static_cast<std::ptrdiff_t>(count)};
            owned_.resize(count);
            view_ = {};
            return std::move(owned_);
        }

    private:
        platform::PixelBytes owned_;
        std::span<const std::uint8_t> view_;
    };

    struct Video {
        std::vector<std::uint8_t> data;
        friend bool operator==(const Video&, const Video&) = default;
    };

    // Reads the whole file into its still picture or video. Throws `WEFormatError`, or
    // whatever `spend` throws.
    explicit WETexture(std::span<const std::uint8_t> data, const Spend& spend = {});

    bool isVideo() const { return std::holds_alternative<Video>(content_); }
    // The picture; only for a texture that is no video.
    const platform::RgbaImage& image() const { return std::get<platform::RgbaImage>(content_); }
    // The MP4 data; only for a video texture.
    const std::vector<std::uint8_t>& video() const { return std::get<Video>(content_).data; }

    // --- Section readers (they leave the reader just after what they read) ---
    static Header readHeader(WEBinaryReader& reader);
    static std::optional<Size> imageSize(std::span<const std::uint8_t> file);
    static Images readImages(WEBinaryReader& reader, bool allMips);
    static FirstMips readImages(WEBinaryReader& reader);
    static FirstFrame readFirstFrame(WEBinaryReader& reader, std::int64_t imageCount);
    static std::vector<WETextureFrame> readFrames(WEBinaryReader& reader, std::int64_t imageCount);

    // --- Decoding ---
    // `limit`, when given, is the most bytes the caller can use: an LZ4 mip claiming more is
    // refused before anything is allocated.
    static Payload payload(const Mip& mip, std::optional<std::int64_t> limit = std::nullopt);
    // An LZ4 mip's decompressed size once it is plausible and within `limit`; throws.
    static std::int64_t checkedLz4Size(const Mip& mip, std::optional<std::int64_t> limit);
    // An LZ4 mip into `target`, which must come out exactly full; throws.
    static void decompress(const Mip& mip, std::span<std::uint8_t> target);
    // The error for a mip holding `has` bytes where its format and size need `need`.
    [[noreturn]] static void throwTooShort(std::int64_t format, std::int64_t width, std::int64_t height,
                                           std::int64_t need, std::int64_t has);
    // The bytes a mip of `format` at that size stores; nothing for an unknown format or a
    // size `RgbaImage::storageSize` refuses.
    static std::optional<std::int64_t> rawSize(std::int64_t format, std::int64_t width, std::int64_t height);
    static platform::RgbaImage rawRGBA(const Mip& mip, std::int64_t format, const Spend& spend);
    static platform::RgbaImage rawImage(const Mip& mip, std::int64_t format, const Spend& spend);
    // DXT1/3/5 blocks into `out`, which holds width × height × 4 bytes; `blocks` holds at
    // least `rawSize` bytes. Violations are our bug, not the file's.
    static void decodeBlocks(std::span<const std::uint8_t> blocks, std::int64_t width, std::int64_t height,
                             std::int64_t format, std::span<std::uint8_t> out);
    static platform::RgbaImage embeddedImage(std::span<const std::uint8_t> bytes, const Spend& spend);

    // Whether a payload is MP4 data: at least 8 bytes with "ftyp" at bytes 4 to 7.
    static bool isMp4(std::span<const std::uint8_t> bytes);

private:
    static platform::RgbaImage crop(platform::RgbaImage picture, std::optional<Rect> crop);

    std::variant<Video, platform::RgbaImage> content_;
};

}  // namespace vorlith
