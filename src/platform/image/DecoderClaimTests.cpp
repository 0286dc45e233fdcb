// Files whose headers claim more than they hold: every decoder must refuse them, or read
// them, without taking memory in proportion to the claim.

#include "platform/image/AnimatedImage.h"
#include "platform/image/ApngFrames.h"
#include "platform/image/ExifOrientation.h"
#include "platform/image/ImageError.h"
#include "platform/image/JpegDecoder.h"
#include "platform/image/PngDecoder.h"
#include "testing/AllocationPeak.h"

#include <gtest/gtest.h>
#include <png.h>

#include <functional>
#include <string_view>

namespace vorlith::platform {
namespace {

constexpr std::size_t mebibyte = 1024 * 1024;
// What the crafted headers below claim: far beyond any of them, so a decoder that
// believes one is plain to see.
constexpr std::uint32_t claimedBytes = 842'000'000;

void putBig32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void putLittle32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A PNG chunk whose length field says `length`, followed by `data` (which may be shorter)
// and, when it is whole, its CRC.
void pngChunk(std::vector<std::uint8_t>& out, std::string_view type, const std::vector<std::uint8_t>& data,
              std::optional<std::uint32_t> length = std::nullopt) {
    putBig32(out, length.value_or(static_cast<std::uint32_t>(data.size())));
    std::vector<std::uint8_t> body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    if (!length) putBig32(out, ApngFrames::crc32(body));
}

// Signature and the IHDR of a 1 × 1 RGBA picture: 33 bytes.
std::vector<std::uint8_t> pngStart() {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    putBig32(header, 1);                           // width
    putBig32(header, 1);                           // height
    header.insert(header.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, no filter, no interlace
    pngChunk(out, "IHDR", header);
    return out;
}

// The 41-byte file: a 1 × 1 PNG, then the header of an ancillary chunk of `type` that
// claims 842 MB and holds nothing.
std::vector<std::uint8_t> pngClaiming(std::string_view type) {
    auto out = pngStart();
    pngChunk(out, type, {}, claimedBytes);
    return out;
}

// A zTXt chunk whose 26 KiB of deflated zeros inflate to 4 MiB of text.
std::vector<std::uint8_t> pngWithTextBomb() {
    auto out = pngStart();
    std::vector<std::uint8_t> text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};  // keyword, NUL, method 0
    text.insert(text.end(), {0x78, 0x9C});                                       // zlib header
    // One fixed-Huffman block: a literal 0, then 258-byte copies at distance 1, each 13
    // bits (length code 285, distance code 0). The stream stops without its checksum.
    std::vector<std::uint8_t> block;
    std::uint64_t bits = 0;
    int bitCount = 0;
    auto put = [&](std::uint32_t value, int count) {
        bits |= std::uint64_t{value} << bitCount;
        bitCount += count;
        while (bitCount >= 8) {
            block.push_back(static_cast<std::uint8_t>(bits));
            bits >>= 8;
            bitCount -= 8;
        }
    };
    // Huffman codes are sent most significant bit first, so they are reversed here.
    auto putCode = [&](std::uint32_t code, int length) {
        std::uint32_t reversed = 0;
        for (int i = 0; i < length; ++i) reversed |= ((code >> i) & 1u) << (length - 1 - i);
        put(reversed, length);
    };
    put(1, 1);         // final block
    put(1, 2);         // fixed Huffman
    putCode(0x30, 8);  // literal 0
    const int copies = 4 * 1024 * 1024 / 258;
    for (int i = 0; i < copies; ++i) {
        putCode(0xC5, 8);  // length 258
        putCode(0, 5);     // distance 1
    }
    putCode(0, 7);  // end of block
    put(0, 7);      // flush
    text.insert(text.end(), block.begin(), block.end());
    pngChunk(out, "zTXt", text);
    return out;
}

// An APNG whose first frame data chunk claims 842 MB.
std::vector<std::uint8_t> apngClaimingFrameData() {
    auto out = pngStart();
    std::vector<std::uint8_t> animation;
    putBig32(animation, 1);  // frames
    putBig32(animation, 0);  // plays
    pngChunk(out, "acTL", animation);
    pngChunk(out, "fdAT", {0, 0, 0, 1}, claimedBytes);
    return out;
}

// A WebP whose ICC chunk claims 842 MB.
std::vector<std::uint8_t> webpClaimingProfile() {
    std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F'};
    putLittle32(out, claimedBytes + 30);
    out.insert(out.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'});
    putLittle32(out, 10);
    out.insert(out.end(), {0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // ICC flag, canvas 1 × 1
    out.insert(out.end(), {'I', 'C', 'C', 'P'});
    putLittle32(out, claimedBytes);
    return out;
}

// A GIF whose comment extension announces full sub-blocks and ends.
std::vector<std::uint8_t> gifWithCutExtension() {
    std::vector<std::uint8_t> out = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
    out.insert(out.end(), {0x21, 0xFE, 0xFF, 'x'});  // comment, a 255-byte block holding one
    return out;
}

// A progressive JPEG header claiming 16384 × 16384 full-colour pixels, with a few bytes of
// scan: libjpeg keeps every coefficient of such a picture, 1.6 GB of them.
std::vector<std::uint8_t> progressiveJpegClaimingFullSize() {
    std::vector<std::uint8_t> out = {0xFF, 0xD8};
    out.insert(out.end(), {0xFF, 0xDB, 0, 67, 0});  // quantisation table 0
    out.insert(out.end(), 64, 1);
    out.insert(out.end(), {0xFF, 0xC2, 0, 17, 8, 0x40, 0, 0x40, 0, 3});  // SOF2 16384 × 16384, 3 parts
    out.insert(out.end(), {1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0});
    out.insert(out.end(), {0xFF, 0xDA, 0, 12, 3, 1, 0, 2, 0, 3, 0, 0, 0, 0});  // DC scan
    out.insert(out.end(), {0, 0, 0, 0, 0xFF, 0xD9});
    return out;
}

// A JPEG whose EXIF block claims 65535 directory entries and holds one.
std::vector<std::uint8_t> jpegWithOversizedExifDirectory() {
    std::vector<std::uint8_t> tiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0xFF, 0xFF, 0, 1, 0, 3, 0, 0, 0, 1, 0, 1, 0, 0};
    std::vector<std::uint8_t> out = {0xFF, 0xD8, 0xFF, 0xE1};
    const std::size_t length = 2 + 6 + tiff.size();
    out.insert(out.end(), {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    out.insert(out.end(), {'E', 'x', 'i', 'f', 0, 0});
    out.insert(out.end(), tiff.begin(), tiff.end());
    out.insert(out.end(), {0xFF, 0xE0, 0xFF, 0xF0});  // APP0 claiming 65 KB, then the end
    return out;
}

struct Claim {
    const char* name;
    std::function<void()> read;
    // What reading may hold at once, whatever the file claims: a reduced output picture
    // where there is one, and the decoders' own fixed working memory.
    std::size_t allowed;
};

template <typename Decode>
std::function<void()> refused(Decode decode) {
    return [decode] { EXPECT_THROW(decode(), ImageError); };
}

TEST(DecoderClaimTests, ClaimsBeyondTheBytesTakeNoMemoryInProportion) {
    if (!vorlith::testing::AllocationPeak::available())
        GTEST_SKIP() << "needs the sanitizer runtime's allocation hooks";
    const auto png = [](std::vector<std::uint8_t> bytes) {
        return refused([bytes] { (void)PngDecoder::decode(bytes, 16384); });
    };
    const auto animated = [](std::vector<std::uint8_t> bytes) {
        return [bytes] {
            try {
                auto image = AnimatedImage::open(bytes);
                for (std::size_t i = 0; i < image->frameCount(); ++i) (void)image->decodeFrame(i);
            } catch (const ImageError&) {
            }
        };
    };
    const Claim claims[] = {
        {"PNG tEXt", png(pngClaiming("tEXt")), mebibyte},
        {"PNG zTXt", png(pngClaiming("zTXt")), mebibyte},
        {"PNG iTXt", png(pngClaiming("iTXt")), mebibyte},
        {"PNG eXIf", png(pngClaiming("eXIf")), mebibyte},
        {"PNG iCCP", png(pngClaiming("iCCP")), mebibyte},
        {"PNG sPLT", png(pngClaiming("sPLT")), mebibyte},
        {"PNG unknown chunk", png(pngClaiming("vpAg")), mebibyte},
        {"PNG text inflating 160-fold", png(pngWithTextBomb()), mebibyte},
        {"APNG frame data", animated(apngClaimingFrameData()), mebibyte},
        {"WebP ICC chunk", animated(webpClaimingProfile()), mebibyte},
        {"GIF extension", animated(gifWithCutExtension()), mebibyte},
        {"progressive JPEG coefficients",
         refused([] { (void)JpegDecoder::decodeReduced(progressiveJpegClaimingFullSize(), 16384, 8); }),
         // the 2048 × 2048 reduced output
         20 * mebibyte},
        {"EXIF directory", [] { EXPECT_EQ(ExifOrientation::readJpeg(jpegWithOversizedExifDirectory()), std::nullopt); },
         mebibyte},
    };
    for (const auto& claim : claims) {
        SCOPED_TRACE(claim.name);
        vorlith::testing::AllocationPeak peak;
        claim.read();
        EXPECT_LE(peak.peakBytes(), claim.allowed);
        EXPECT_LE(peak.largestBlock(), claim.allowed);
    }
}

// A 2 × 1 palette PNG whose second colour is half transparent (PLTE and tRNS chunks), with
// text and a colour profile name between its header and its pixels.
std::vector<std::uint8_t> palettePngWithText() {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 1;
    image.format = PNG_FORMAT_RGBA_COLORMAP;
    image.colormap_entries = 2;
    const std::uint8_t colours[] = {255, 0, 0, 255, 0, 0, 255, 128};
    const std::uint8_t indices[] = {0, 1};
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, indices, 0, colours)) return {};
    std::vector<std::uint8_t> file(size);
    if (!png_image_write_to_memory(&image, file.data(), &size, 0, indices, 0, colours)) return {};
    file.resize(size);
    std::vector<std::uint8_t> chunks;
    pngChunk(chunks, "tEXt", {'T', 'i', 't', 'l', 'e', 0, 'a'});
    pngChunk(chunks, "gAMA", {0, 0, 0xB1, 0x8F});
    file.insert(file.begin() + 33, chunks.begin(), chunks.end());  // after the signature and IHDR
    return file;
}

TEST(DecoderClaimTests, SkippedChunksLeaveThePixelsAndTheirTransparency) {
    const auto file = palettePngWithText();
    ASSERT_FALSE(file.empty());
    const RgbaImage image = PngDecoder::decode(file, 16);
    ASSERT_EQ(image.width(), 2);
    const std::vector<std::uint8_t> expected = {255, 0, 0, 255, 0, 0, 255, 128};
    EXPECT_EQ(std::vector<std::uint8_t>(image.pixels().begin(), image.pixels().end()), expected);
}

}  // namespace
}  // namespace vorlith::platform
