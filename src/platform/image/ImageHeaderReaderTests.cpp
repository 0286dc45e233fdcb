/*
 * Checks header reading and sniffing against tiny PNG, GIF, WebP and JPEG inputs put together byte
 * by byte, with no encoder involved. The `png` and `gif` builders write just enough structure for
 * the reader, so a huge claimed canvas still costs only a few dozen bytes. Two tests run tables of
 * named cases through `read`, one comparing whole headers and the other error texts; the third
 * calls `sniff` alone.
 */
#include "platform/image/ImageHeaderReader.h"

#include "platform/image/ApngChunkReader.h"
#include "platform/image/ImageError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlith::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

void append(Bytes& bytes, std::string_view text) { bytes.insert(bytes.end(), text.begin(), text.end()); }
// PNG stores its numbers high byte first: 4 becomes 0, 0, 0, 4.
void appendBig32(Bytes& bytes, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}
// GIF stores its numbers low byte first: 300 becomes 0x2C, 0x01.
void appendLittle16(Bytes& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

// A PNG's chunks up to IDAT; the reader checks no CRC, so they are left zero.
void appendChunk(Bytes& bytes, std::string_view type, const Bytes& data) {
    // The length covers the data alone, without the type or CRC, so IHDR announces 13 although it
    // takes 25 bytes in the file.
    appendBig32(bytes, static_cast<std::uint32_t>(data.size()));
    append(bytes, type);
    bytes.insert(bytes.end(), data.begin(), data.end());
    appendBig32(bytes, 0);  // CRC
}

Bytes png(std::uint32_t width, std::uint32_t height, std::optional<std::uint32_t> frames) {
    Bytes bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    appendBig32(header, width);
    appendBig32(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, no filter, no interlace
    appendChunk(bytes, "IHDR", header);
    // Without a frame count no acTL is written, which makes a still PNG. When present it must come
    // before IDAT, where APNG readers expect it.
    if (frames) {
        Bytes control;
        appendBig32(control, *frames);  // num_frames
        appendBig32(control, 0);        // num_plays: for ever
        appendChunk(bytes, "acTL", control);
    }
    appendChunk(bytes, "IDAT", {0x78, 0x9C});
    return bytes;
}

// The frames are 1 x 1 at the origin whatever the canvas, so the size under test lives only in the
// screen descriptor. Header and colour table take 19 bytes and each frame adds 23, which the
// truncation case below depends on.
Bytes gif(std::uint16_t width, std::uint16_t height, int frames) {
    Bytes bytes;
    append(bytes, "GIF89a");
    appendLittle16(bytes, width);
    appendLittle16(bytes, height);
    bytes.insert(bytes.end(), {0x80, 0, 0});              // a 2-colour global table
    bytes.insert(bytes.end(), {0, 0, 0, 255, 255, 255});  // the table
    for (int frame = 0; frame < frames; ++frame) {
        // Putting an extension before each image makes the reader's walk pass through its
        // extension branch as well as its image branch.
        bytes.insert(bytes.end(), {0x21, 0xF9, 4, 0, 10, 0, 0, 0});  // graphic control: 0.1 s
        bytes.push_back(0x2C);                                       // image descriptor
        appendLittle16(bytes, 0);
        appendLittle16(bytes, 0);
        appendLittle16(bytes, 1);
        appendLittle16(bytes, 1);
        bytes.push_back(0);
        bytes.insert(bytes.end(), {2, 2, 0x4C, 0x01, 0});  // LZW size 2, one block, end
    }
    bytes.push_back(0x3B);
    return bytes;
}

TEST(ImageHeaderReaderTest, CountsFramesOfEachKind) {
    struct Case {
        const char* name;
        Bytes bytes;
        ImageHeader expected;
    };
    const std::vector<Case> cases = {
        {"still PNG", png(4, 3, std::nullopt), {ImageContainer::png, 4, 3, 1}},
        {"APNG", png(4, 3, 3), {ImageContainer::png, 4, 3, 3}},
        {"APNG of one frame", png(4, 3, 1), {ImageContainer::png, 4, 3, 1}},
        {"still GIF", gif(5, 6, 1), {ImageContainer::gif, 5, 6, 1}},
        {"animated GIF", gif(5, 6, 4), {ImageContainer::gif, 5, 6, 4}},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(ImageHeaderReader::read(testCase.bytes), testCase.expected) << testCase.name;
    }
}

TEST(ImageHeaderReaderTest, RefusesBrokenHeadersAndHugeCanvasesBeforeDecoding) {
    Bytes truncatedGif = gif(5, 6, 1);
    // Keeps the 19 bytes of header and colour table plus the first byte of an extension, so the
    // walk breaks off before any image is counted.
    truncatedGif.resize(20);
    Bytes cutPng = png(4, 3, 2);
    // The signature, then IHDR's length, type and data, end at byte 29, so 30 leaves a single byte
    // of its four-byte CRC.
    cutPng.resize(30);
    Bytes hugeWebP;
    append(hugeWebP, "RIFF");
    // The RIFF size counts what follows it: 4 for the form type, 8 for the chunk header and 10 for
    // its data.
    hugeWebP.insert(hugeWebP.end(), {22, 0, 0, 0});
    append(hugeWebP, "WEBPVP8X");
    // Flag 0x02 marks an animation. Each side is stored in 24 bits as its value minus one, so
    // 0xFFFFFF claims 16777216 pixels.
    hugeWebP.insert(hugeWebP.end(), {10, 0, 0, 0, 0x02, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    // 60000 x 60000: within libjpeg's own limit of 65500, far above ours.
    const Bytes hugeJpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0xEA, 0x60, 0xEA, 0x60, 1, 1,
                            0x11, 0,    0xFF, 0xDA, 0, 8,  1, 1,    0,    0,    63,   0};

    struct Case {
        const char* name;
        Bytes bytes;
        // A piece of the expected error text. An empty string matches any message, so such a case
        // checks only that `ImageError` is thrown.
        const char* message;
    };
    const std::vector<Case> cases = {
        {"huge PNG", png(65535, 65535, std::nullopt), "limit"},
        {"huge GIF", gif(65535, 65535, 1), "limit"},
        {"huge WebP", hugeWebP, ""},
        {"huge JPEG", hugeJpeg, "limit"},
        {"PNG cut in the first chunk", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0}, "cut short"},
        {"PNG without IHDR",
         Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0, 't', 'E', 'X', 't', 0, 0, 0, 0}, "IHDR"},
        {"PNG cut inside a chunk", cutPng, "past the end"},
        {"PNG of zero width", png(0, 3, std::nullopt), "range"},
        {"GIF without images", truncatedGif, ""},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, "known kind"},
        {"empty", Bytes{}, "known kind"},
    };
    for (const auto& testCase : cases) {
        try {
            ImageHeaderReader::read(testCase.bytes);
            // Reached only when `read` returns normally. This failure is recorded without ending
            // the test, so the remaining cases still run.
            ADD_FAILURE() << testCase.name << " was accepted";
        } catch (const ImageError& error) {
            EXPECT_THAT(error.what(), ::testing::HasSubstr(testCase.message)) << testCase.name;
        }
    }
}

TEST(ImageHeaderReaderTest, SniffsByContent) {
    EXPECT_EQ(ImageHeaderReader::sniff(gif(1, 1, 1)), ImageContainer::gif);
    EXPECT_EQ(ImageHeaderReader::sniff(png(1, 1, std::nullopt)), ImageContainer::png);
    // Four bytes are enough here, because sniffing looks at the signature and does not check that
    // the rest can be read.
    EXPECT_EQ(ImageHeaderReader::sniff(Bytes{0xFF, 0xD8, 0xFF, 0xE0}), ImageContainer::jpeg);
    EXPECT_EQ(ImageHeaderReader::sniff(Bytes{'G', 'I', 'F', '8'}), std::nullopt);
}

}  // namespace
}  // namespace vorlith::platform
