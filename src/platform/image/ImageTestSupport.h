#pragma once

// Fixture helpers shared by the image tests; include from *Tests.cpp files only.

#include "platform/image/ImageEncodingTestSupport.h"

#include <gif_lib.h>
#include <webp/encode.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorlith::platform::testing {

// A JPEG whose EXIF block says `orientation`, as a camera writes it: an APP1 segment with
// a big-endian TIFF header and one IFD entry, right after the start marker.
inline std::vector<std::uint8_t> withExifOrientation(const std::vector<std::uint8_t>& jpeg, std::uint16_t orientation) {
    const std::vector<std::uint8_t> tiff = {'M',
                                            'M',
                                            0,
                                            42,
                                            0,
                                            0,
                                            0,
                                            8,  // header, IFD at 8
                                            0,
                                            1,  // one entry
                                            0x01,
                                            0x12,
                                            0,
                                            3,
                                            0,
                                            0,
                                            0,
                                            1,  // orientation, SHORT, count 1
                                            static_cast<std::uint8_t>(orientation >> 8),
                                            static_cast<std::uint8_t>(orientation & 0xFF),
                                            0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0};  // no next IFD
    std::vector<std::uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    const std::size_t length = payload.size() + 2;
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(),
               {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF)});
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// A JPEG of `width` × `height` whose left half is red and right half blue.
inline std::vector<std::uint8_t> twoColourJpeg(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            auto* pixel = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            pixel[x < width / 2 ? 0 : 2] = 255;
        }
    return encodeJpeg(rgb, width, height);
}

// One frame of a test GIF: a rectangle of one palette colour (0 transparent, 1 red,
// 2 green, 3 blue).
struct GifFrame {
    int left = 0, top = 0, width = 1, height = 1;
    int colour = 1;
    std::optional<int> centiseconds;  // no graphics control block when absent
    int disposal = DISPOSAL_UNSPECIFIED;
};

inline int appendToVector(GifFileType* gif, const GifByteType* bytes, int count) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + count);
    return count;
}

// A GIF89a of the given canvas, drawn with giflib's encoder.
inline std::vector<std::uint8_t> makeGif(int width, int height, const std::vector<GifFrame>& frames) {
    std::vector<std::uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, appendToVector, &error);
    if (!gif) throw std::runtime_error("gif open");
    EGifSetGifVersion(gif, true);
    GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    if (EGifPutScreenDesc(gif, width, height, 2, 0, map) == GIF_ERROR) throw std::runtime_error("gif screen");
    for (const auto& frame : frames) {
        if (frame.centiseconds || frame.disposal != DISPOSAL_UNSPECIFIED) {
            GraphicsControlBlock gcb{};
            gcb.DisposalMode = frame.disposal;
            gcb.DelayTime = frame.centiseconds.value_or(0);
            gcb.TransparentColor = 0;
            GifByteType block[4];
            EGifGCBToExtension(&gcb, block);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block);
        }
        if (EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, false, nullptr) == GIF_ERROR)
            throw std::runtime_error("gif image");
        std::vector<GifPixelType> line(static_cast<std::size_t>(frame.width), static_cast<GifPixelType>(frame.colour));
        for (int y = 0; y < frame.height; ++y) EGifPutLine(gif, line.data(), frame.width);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

inline void appendChunk(std::vector<std::uint8_t>& out, const char* tag, const std::vector<std::uint8_t>& payload) {
    out.insert(out.end(), tag, tag + 4);
    const auto size = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    out.insert(out.end(), payload.begin(), payload.end());
    if (payload.size() % 2) out.push_back(0);
}

inline void append24(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 3; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// One frame of a test WebP: a flat opaque colour filling the frame.
struct WebPFrame {
    int width = 1, height = 1;
    std::uint8_t red = 0, green = 0, blue = 0;
    int milliseconds = 100;
};

// An animated WebP written chunk by chunk around frames from libwebp's lossless encoder,
// with an ICC profile when one is given. Every frame sits at the top-left corner.
inline std::vector<std::uint8_t> makeAnimatedWebP(int canvasWidth, int canvasHeight,
                                                  const std::vector<WebPFrame>& frames,
                                                  const std::vector<std::uint8_t>& icc = {}) {
    std::vector<std::uint8_t> body = {'W', 'E', 'B', 'P'};
    std::vector<std::uint8_t> vp8x = {static_cast<std::uint8_t>(0x02 | 0x10 | (icc.empty() ? 0 : 0x20)), 0, 0, 0};
    append24(vp8x, static_cast<std::uint32_t>(canvasWidth - 1));
    append24(vp8x, static_cast<std::uint32_t>(canvasHeight - 1));
    appendChunk(body, "VP8X", vp8x);
    if (!icc.empty()) appendChunk(body, "ICCP", icc);
    appendChunk(body, "ANIM", {0, 0, 0, 0, 0, 0});
    for (const auto& frame : frames) {
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(frame.width) * frame.height * 4);
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = frame.red, rgba[i + 1] = frame.green, rgba[i + 2] = frame.blue, rgba[i + 3] = 255;
        }
        std::uint8_t* encoded = nullptr;
        const std::size_t size =
            WebPEncodeLosslessRGBA(rgba.data(), frame.width, frame.height, frame.width * 4, &encoded);
        if (size < 12) throw std::runtime_error("webp encode");
        std::vector<std::uint8_t> anmf;
        append24(anmf, 0);
        append24(anmf, 0);
        append24(anmf, static_cast<std::uint32_t>(frame.width - 1));
        append24(anmf, static_cast<std::uint32_t>(frame.height - 1));
        append24(anmf, static_cast<std::uint32_t>(frame.milliseconds));
        anmf.push_back(0x02);  // no blending, no disposal
        anmf.insert(anmf.end(), encoded + 12, encoded + size);
        WebPFree(encoded);
        appendChunk(body, "ANMF", anmf);
    }
    std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F'};
    const auto size = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A GIF whose canvas is `width` × `height` but whose frames are single pixels, so a canvas
// of any size costs a few bytes.
inline std::string tinyFramesGif(int width, int height, int frames) {
    auto bytes = makeGif(width, height, std::vector<GifFrame>(static_cast<std::size_t>(frames), GifFrame{}));
    return std::string(bytes.begin(), bytes.end());
}

// The chunks of a PNG a header reader looks at, built byte by byte (CRCs left zero):
// IHDR of `width` × `height`, an animation control chunk announcing `frames` frames when
// there are any, an empty IDAT and IEND.
inline std::string pngChunks(std::uint32_t width, std::uint32_t height, std::uint32_t frames) {
    std::string bytes("\x89PNG\r\n\x1A\n", 8);
    const auto append = [&bytes](std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xFF);
    };
    append(13);
    bytes += "IHDR";
    append(width);
    append(height);
    bytes += std::string{'\x08', '\x06', '\0', '\0', '\0'};  // 8-bit RGBA, no interlace
    append(0);
    if (frames > 0) {
        append(8);
        bytes += "acTL";
        append(frames);
        append(0);  // plays forever
        append(0);
    }
    append(0);
    bytes += "IDAT";
    append(0);
    append(0);
    bytes += "IEND";
    append(0);
    return bytes;
}

}  // namespace vorlith::platform::testing
