// The section readers of WETexture: header, image container and frame table.

#include "core/we/WEBinaryReader.h"
#include "core/we/WETexture.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace vorlith {
namespace {

// Bounds header and mip sides in pixels, and the size of each frame value in either direction.
constexpr std::int64_t maximumSide = 8192;
constexpr std::int64_t maximumInt32 = 2147483647;

std::string frameList(const double (&values)[6]) {
    std::string text = "[";
    for (int i = 0; i < 6; ++i) {
        if (i > 0) text += ", ";
        text += WEFormatText::real(values[i]);
    }
    return text + "]";
}

[[noreturn]] void throwFrameOutOfRange(const double (&values)[6]) {
    throw WEFormatError("sprite frame " + frameList(values) + " is out of range");
}

// The limit itself passes in both signs: 8192 and -8192 are accepted, 8193 and infinity aren't.
bool withinSide(double value) { return std::abs(value) <= static_cast<double>(maximumSide); }  // NaN fails

enum class FrameValues { integers, floats };

// What both frame readers need from the head: how the rect values are encoded and how many frames
// follow.
struct FrameTableHead {
    FrameValues values;
    std::int64_t count;
};

// Leaves the reader on the first frame record, whichever table version it met.
FrameTableHead readFrameTableHead(WEBinaryReader& reader) {
    const std::string magic = reader.cString(16, "frame table magic");
    FrameValues values;
    bool hasSpriteSize = false;
    if (magic == "TEXS0001") {
        values = FrameValues::integers;
    } else if (magic == "TEXS0002") {
        values = FrameValues::floats;
    } else if (magic == "TEXS0003") {
        values = FrameValues::floats;
        hasSpriteSize = true;
    } else {
        throw WEFormatError("unsupported frame table " + WEFormatText::quoted(magic));
    }
    const std::int64_t count = reader.int32("frame count", 1, 100000);
    // The value isn't used, but its 8 bytes must be consumed or the first frame would be read from
    // the wrong place.
    if (hasSpriteSize) (void)reader.bytes(8, "sprite size");
    return {values, count};
}

// Fills the six values in file order: x, y, width, widthY, heightX, height. A double holds any
// 32-bit integer exactly, so both encodings share the later checks.
void readFrameValues(WEBinaryReader& reader, FrameValues kind, double (&values)[6]) {
    for (double& value : values) {
        value = kind == FrameValues::integers ? static_cast<double>(reader.int32("frame rect"))
                                              : static_cast<double>(reader.float32("frame rect"));
    }
}

}  // namespace

// Leaves the reader at the image container: after 42 bytes for TEXI0000, after 46 for TEXI0001.
WETexture::Header WETexture::readHeader(WEBinaryReader& reader) {
    const std::string magic = reader.cString(16, "texture magic");
    if (magic != "TEXV0005") throw WEFormatError("unsupported texture magic " + WEFormatText::quoted(magic));
    const std::string version = reader.cString(16, "texture header magic");
    if (version != "TEXI0000" && version != "TEXI0001")
        throw WEFormatError("unsupported texture header " + WEFormatText::quoted(version));
    Header header;
    // Any number is accepted here; an unknown format is refused when a mip is decoded.
    header.format = reader.int32("format");
    header.flags = reader.int32("flags");
    if ((header.flags & volumeFlag) != 0) throw WEFormatError("volume textures aren't supported");
    (void)reader.bytes(8, "texture size");
    // Zero is allowed and means the header states no size; `imageSize` then returns no value.
    header.imageWidth = reader.int32("image width", 0, maximumSide);
    header.imageHeight = reader.int32("image height", 0, maximumSide);
    if (version == "TEXI0001") (void)reader.bytes(4, "preview color");
    return header;
}

std::optional<Size> WETexture::imageSize(std::span<const std::uint8_t> file) {
    WEBinaryReader reader(file);
    const Header header = readHeader(reader);
    if (header.imageWidth <= 0 || header.imageHeight <= 0) return std::nullopt;
    return Size{static_cast<double>(header.imageWidth), static_cast<double>(header.imageHeight)};
}

// Walks the whole container even when `allMips` is false, so the reader always ends where the
// frame table would start.
WETexture::Images WETexture::readImages(WEBinaryReader& reader, bool allMips) {
    const std::string magic = reader.cString(16, "image container magic");
    bool hasImageFormat = false;
    bool hasLz4 = false;
    bool hasVariants = false;
    // The oldest version has none of the optional fields, so the three switches stay false.
    if (magic == "TEXB0001") {
    } else if (magic == "TEXB0002") {
        hasLz4 = true;
    } else if (magic == "TEXB0003") {
        hasLz4 = hasImageFormat = true;
    } else if (magic == "TEXB0004") {
        hasLz4 = hasImageFormat = hasVariants = true;
    } else {
        throw WEFormatError("unsupported image container " + WEFormatText::quoted(magic));
    }

    Images result;
    const std::int64_t imageCount = reader.int32("image count", 1, 100);
    if (hasImageFormat) result.imageFormat = reader.int32("image format", -1, 35);
    if (hasVariants) {
        // Variants are read past just to reach the images: 12 bytes and a NUL-terminated condition
        // each.
        const std::int64_t variants = reader.int32("variant count", 0, 100);
        for (std::int64_t v = 0; v < variants; ++v) {
            (void)reader.bytes(12, "variant");
            (void)reader.cString(65536, "variant condition");
        }
    }

    result.images.reserve(static_cast<std::size_t>(imageCount));
    for (std::int64_t i = 0; i < imageCount; ++i) {
        const std::int64_t mipCount =
            reader.int32([i] { return "image " + WEFormatText::integer(i) + " mip count"; }, 1, 32);
        std::vector<Mip> mips;
        mips.reserve(allMips ? static_cast<std::size_t>(mipCount) : 1);
        for (std::int64_t j = 0; j < mipCount; ++j) {
            Mip mip;
            mip.width = reader.int32("mip width", 0, maximumSide);
            mip.height = reader.int32("mip height", 0, maximumSide);
            // Without these fields the mip keeps its defaults, not packed and with a decompressed
            // size of 0.
            if (hasLz4) {
                // Only the lowest bit decides.
                mip.lz4 = (reader.int32("LZ4 flag") & 1) != 0;
                // Taken as stored, even if negative. `checkedLz4Size` vets it before anything is
                // allocated from it.
                mip.decompressedSize = reader.int32("decompressed size");
            }
            const std::int64_t size = reader.int32("mip data size", 0, maximumInt32);
            // Also runs for mips that won't be kept, since the next record starts behind these
            // bytes.
            mip.data = reader.bytes(size, [i, j] {
                return "image " + WEFormatText::integer(i) + " mip " + WEFormatText::integer(j) + " data";
            });
            if (j == 0 || allMips) mips.push_back(mip);
        }
        result.images.push_back(std::move(mips));
    }
    return result;
}

// Each image has at least one mip, because the count starts at 1 and the first is always kept, so
// `front()` is valid.
WETexture::FirstMips WETexture::readImages(WEBinaryReader& reader) {
    Images images = readImages(reader, false);
    FirstMips result;
    result.imageFormat = images.imageFormat;
    result.mips.reserve(images.images.size());
    for (const auto& mips : images.images) result.mips.push_back(mips.front());
    return result;
}

// Reads one frame of the table and leaves the others unread. The result is an upright rectangle,
// so it is stricter than `readFrames`. `imageCount` must be at least 1, which `readImages`
// ensures.
WETexture::FirstFrame WETexture::readFirstFrame(WEBinaryReader& reader, std::int64_t imageCount) {
    const FrameValues kind = readFrameTableHead(reader).values;
    FirstFrame frame;
    frame.image = reader.int32("frame image", 0, imageCount - 1);
    (void)reader.bytes(4, "frame time");
    double values[6];
    readFrameValues(reader, kind, values);
    const double x = values[0], y = values[1], width = values[2], widthY = values[3], heightX = values[4],
                 height = values[5];
    // An upright rectangle can't express these two parts, so a frame using them is refused instead
    // of being drawn wrongly.
    if (widthY != 0 || heightX != 0) throw WEFormatError("rotated sprite frames aren't supported");
    if (!withinSide(x) || !withinSide(y) || !withinSide(width) || !withinSide(height) || width == 0 || height == 0)
        throwFrameOutOfRange(values);
    // Turns negative extents around: x 64 with width -64 becomes x 0 with width 64.
    frame.rect = Rect{std::min(x, x + width), std::min(y, y + height), std::abs(width), std::abs(height)};
    return frame;
}

// Keeps rotated, mirrored and zero-size frames as stored; only values beyond the side limit or a
// time that isn't finite are refused.
std::vector<WETextureFrame> WETexture::readFrames(WEBinaryReader& reader, std::int64_t imageCount) {
    const FrameTableHead head = readFrameTableHead(reader);
    // A record is a 4-byte image index, a 4-byte time and six 4-byte values.
    std::vector<WETextureFrame> frames;
    // 32 bytes a frame: never reserve more than the bytes left can hold.
    frames.reserve(static_cast<std::size_t>(std::min(head.count, reader.remaining() / 32)));
    for (std::int64_t n = 0; n < head.count; ++n) {
        WETextureFrame frame;
        frame.image = reader.int32("frame image", 0, imageCount - 1);
        const double time = reader.float32("frame time");
        double values[6];
        readFrameValues(reader, head.values, values);
        for (const double value : values) {
            if (!withinSide(value)) throwFrameOutOfRange(values);
        }
        // Must precede the clamp, as `std::max(time, 0.0)` would hand a NaN through.
        if (!std::isfinite(time)) throwFrameOutOfRange(values);
        // Negative times become 0, which keeps the promise that a duration is never negative.
        frame.duration = std::max(time, 0.0);
        frame.x = values[0];
        frame.y = values[1];
        frame.width = values[2];
        frame.widthY = values[3];
        frame.heightX = values[4];
        frame.height = values[5];
        frames.push_back(frame);
    }
    return frames;
}

}  // namespace vorlith
