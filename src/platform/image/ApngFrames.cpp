/*
 * Splits a PNG into frames and draws them one after another onto a single canvas. The constructor
 * only walks the chunks, checking sizes and noting where each frame's compressed data lies in the
 * file bytes; nothing is decompressed until a frame is asked for. decodeFrame then calls advance
 * until the wanted frame is drawn, and advance gets a frame's pixels by having frameStream build a
 * small PNG of it. The canvas, the saved rectangle and nextIndex_ carry over between calls, so
 * asking in rising order draws each frame once, while going back redraws from the first.
 */
#include "platform/image/ApngFrames.h"

#include "platform/image/ImageError.h"
#include "platform/image/PngDecoder.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace vorlith::platform {
namespace {

constexpr std::array<std::uint8_t, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t bigEndian32(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

std::uint16_t bigEndian16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]); }

void appendBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendChunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> data) {
    appendBigEndian32(out, static_cast<std::uint32_t>(data.size()));
    // The length field stays outside the CRC, so the checksum starts from here, at the type.
    const std::size_t start = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    appendBigEndian32(out, ApngFrames::crc32(std::span(out).subspan(start)));
}

// Adding 127 rounds to the nearest value instead of down: 101 at alpha 128 is 50.7 and becomes 51.
std::uint8_t premultiply(std::uint8_t value, std::uint8_t alpha) {
    return static_cast<std::uint8_t>((value * alpha + 127) / 255);
}

}  // namespace

std::uint32_t ApngFrames::crc32(std::span<const std::uint8_t> bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> result{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            // 0xEDB88320 is the CRC-32 polynomial with its bits reversed, which is why the
            // register shifts right and the low bit is tested.
            for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            result[n] = c;
        }
        return result;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t byte : bytes) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

ApngFrames::ApngFrames(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
    // The view is taken from the member because the parameter has already been moved from.
    const std::span<const std::uint8_t> data(bytes_);
    if (data.size() < signature.size() || !std::equal(signature.begin(), signature.end(), data.begin())) {
        throw ImageError("Not a PNG file: the signature is missing");
    }
    std::size_t offset = signature.size();
    std::vector<Span> imageData;
    bool animated = false;
    bool imageDataSeen = false;
    // Whether the frame being collected is the default image (its fcTL came before IDAT).
    bool collectingImageData = false;
    while (true) {
        // The smallest chunk is 12 bytes: length, type and CRC, four each. The subtraction cannot
        // wrap, since the check below keeps the offset within the file.
        if (data.size() - offset < 12) throw ImageError("PNG chunk cut short at byte " + std::to_string(offset));
        const std::uint32_t length = bigEndian32(data.data() + offset);
        const std::string_view type(reinterpret_cast<const char*>(data.data() + offset + 4), 4);
        const std::size_t start = offset + 8;
        // Leaves room for the CRC after the data: in a 100-byte file a chunk at byte 60 has its
        // data at 68 and may hold at most 28 bytes. Every Span recorded below relies on this
        // check, as frameStream copies the ranges without testing them again.
        if (length > 0x7FFFFFFFu || data.size() - start - 4 < length) {
            throw ImageError("PNG chunk runs past the end of the file at byte " + std::to_string(offset));
        }
        const std::uint8_t* payload = data.data() + start;
        if (offset == signature.size()) {
            if (type != "IHDR" || length != 13) throw ImageError("PNG file does not begin with a valid IHDR chunk");
            width_ = bigEndian32(payload);
            height_ = bigEndian32(payload + 4);
            if (width_ <= 0 || height_ <= 0 || width_ > 0x7FFFFFFF || height_ > 0x7FFFFFFF) {
                throw ImageError("PNG size out of range");
            }
            if (!RgbaImage::storageSize(width_, height_)) {
                throw ImageError("PNG of " + std::to_string(width_) + " × " + std::to_string(height_) +
                                 " pixels is larger than the decoder allows");
            }
            // The whole header is kept because its last five bytes, such as bit depth and colour
            // type, apply to the frames as well; only the size differs.
            header_.assign(payload, payload + 13);
        } else if (type == "IEND") {
            break;
        } else if ((type == "PLTE" || type == "tRNS") && !imageDataSeen) {
            // The range covers length, type and CRC too, so the chunk can later be copied as it
            // stands.
            paletteChunks_.push_back(Span{offset, std::size_t{length} + 12});
        } else if (type == "acTL") {
            animated = true;
        } else if (type == "fcTL") {
            if (length != 26) throw ImageError("APNG frame control chunk has the wrong length");
            Frame frame;
            frame.width = bigEndian32(payload + 4);
            frame.height = bigEndian32(payload + 8);
            frame.x = bigEndian32(payload + 12);
            frame.y = bigEndian32(payload + 16);
            const std::uint16_t numerator = bigEndian16(payload + 20);
            const std::uint16_t denominator = bigEndian16(payload + 22);
            frame.dispose = payload[24];
            frame.blend = payload[25];
            // The values are 64-bit and signed, so a frame wider than the canvas makes the right
            // side negative and is refused instead of wrapping. On a canvas 4 wide, a frame 2 wide
            // may start at 2 at most.
            if (frame.width <= 0 || frame.height <= 0 || frame.x > width_ - frame.width ||
                frame.y > height_ - frame.height || frame.dispose > 2 || frame.blend > 1) {
                throw ImageError("APNG frame " + std::to_string(frames_.size()) + " does not fit its canvas");
            }
            if (!imageDataSeen && (frame.x != 0 || frame.y != 0 || frame.width != width_ || frame.height != height_)) {
                throw ImageError("APNG default image must fill the canvas");
            }
            // A frame control chunk before the first IDAT makes the default image a frame. Without
            // one, IDAT data goes only to the list kept for the still-image case below.
            collectingImageData = !imageDataSeen;
            frames_.push_back(std::move(frame));
            FrameProperties properties;
            // A zero denominator means hundredths of a second.
            properties.apng = FrameProperties::Delays{double(numerator) / (denominator == 0 ? 100.0 : denominator), {}};
            properties_.push_back(properties);
        } else if (type == "IDAT") {
            imageDataSeen = true;
            imageData.push_back(Span{start, length});
            if (collectingImageData) frames_.back().data.push_back(Span{start, length});
        } else if (type == "fdAT") {
            if (frames_.empty() || length < 4) throw ImageError("APNG frame data without a frame control chunk");
            collectingImageData = false;
            // The first four bytes are the chunk's sequence number, not compressed data. Frames
            // are taken in file order and the number is not used.
            frames_.back().data.push_back(Span{start + 4, length - 4});
        }
        offset = start + length + 4;
    }
    if (imageData.empty()) throw ImageError("PNG file holds no image data");
    if (!animated || frames_.empty()) {
        frames_.assign(1, Frame{0, 0, width_, height_, 0, 0, imageData});
        properties_.assign(1, FrameProperties{});
    }
}

ApngFrames::~ApngFrames() = default;

std::vector<std::uint8_t> ApngFrames::frameStream(const Frame& frame) const {
    std::vector<std::uint8_t> out(signature.begin(), signature.end());
    std::vector<std::uint8_t> header = header_;
    for (int i = 0; i < 4; ++i) {
        // Only the first eight header bytes change: a width of 300 is written as 0, 0, 1, 44.
        header[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(frame.width >> (24 - 8 * i));
        header[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(frame.height >> (24 - 8 * i));
    }
    appendChunk(out, "IHDR", header);
    for (const Span& chunk : paletteChunks_) {
        out.insert(out.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(chunk.offset),
                   bytes_.begin() + static_cast<std::ptrdiff_t>(chunk.offset + chunk.length));
    }
    // The ranges are consecutive pieces of one zlib stream, so they are joined in order and
    // written as a single IDAT chunk with a fresh CRC.
    std::vector<std::uint8_t> imageData;
    for (const Span& part : frame.data) {
        imageData.insert(imageData.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(part.offset),
                         bytes_.begin() + static_cast<std::ptrdiff_t>(part.offset + part.length));
    }
    appendChunk(out, "IDAT", imageData);
    appendChunk(out, "IEND", {});
    return out;
}

// Draws frame nextIndex_ over what the frame before it left. The order matters: first the previous
// frame's dispose operation, then the copy of the area about to be covered, then the drawing. On
// failure the canvas may already be disposed while nextIndex_ has not moved, so the caller must
// drop the canvas and not retry.
bool ApngFrames::advance() {
    if (nextIndex_ > 0) {
        const Frame& shown = frames_[nextIndex_ - 1];
        if (shown.dispose == 2 && saved_) {
            for (std::int64_t row = 0; row < shown.height; ++row) {
                const auto source = saved_->row(row);
                std::copy(source.begin(), source.end(),
                          canvas_->row(shown.y + row).begin() + static_cast<std::ptrdiff_t>(shown.x * 4));
            }
        } else if (shown.dispose != 0) {
            for (std::int64_t row = 0; row < shown.height; ++row) {
                const auto target =
                    canvas_->row(shown.y + row)
                        .subspan(static_cast<std::size_t>(shown.x * 4), static_cast<std::size_t>(shown.width * 4));
                std::fill(target.begin(), target.end(), std::uint8_t{0});
            }
        }
    }
    const Frame& frame = frames_[nextIndex_];
    saved_.reset();
    // Has to happen before drawing, because the next call puts these pixels back when it disposes
    // of this frame.
    if (frame.dispose == 2) saved_ = canvas_->cropped(frame.x, frame.y, frame.width, frame.height);
    std::optional<RgbaImage> pixels;
    try {
        pixels = PngDecoder::decode(frameStream(frame), std::max(frame.width, frame.height));
    } catch (const ImageError&) {
        return false;
    }
    // The loops below take their row length from the decoded picture, so a different size would
    // write outside the rectangle checked in the constructor.
    if (pixels->width() != frame.width || pixels->height() != frame.height) return false;
    for (std::int64_t row = 0; row < frame.height; ++row) {
        const auto source = pixels->row(row);
        const auto target = canvas_->row(frame.y + row).subspan(static_cast<std::size_t>(frame.x * 4));
        for (std::size_t i = 0; i < source.size(); i += 4) {
            const std::uint8_t alpha = source[i + 3];
            // An opaque pixel replaces what is below it under either blend operation, so both
            // share this path. With blend 0 a transparent pixel also overwrites, which clears the
            // canvas there; with blend 1 it changes nothing.
            if (frame.blend == 0 || alpha == 255) {
                for (std::size_t c = 0; c < 3; ++c) target[i + c] = premultiply(source[i + c], alpha);
                target[i + 3] = alpha;
            } else if (alpha != 0) {
                // The canvas is already premultiplied, so only the new colour is multiplied by its
                // alpha. A value of 200 at alpha 64 over 100 gives 50 + 75 = 125, and alpha over
                // an opaque canvas gives 64 + 191 = 255.
                const int keep = 255 - alpha;
                for (std::size_t c = 0; c < 3; ++c) {
                    target[i + c] = static_cast<std::uint8_t>(premultiply(source[i + c], alpha) +
                                                              (target[i + c] * keep + 127) / 255);
                }
                target[i + 3] = static_cast<std::uint8_t>(alpha + (target[i + 3] * keep + 127) / 255);
            }
        }
    }
    ++nextIndex_;
    return true;
}

std::optional<RgbaImage> ApngFrames::decodeFrame(std::size_t index) {
    if (index >= frames_.size()) return std::nullopt;
    // nextIndex_ is one past the frame on the canvas, so asking again for the frame just returned
    // also starts over.
    if (!canvas_ || index < nextIndex_) {
        canvas_ = RgbaImage::create(width_, height_, RgbaImage::Alpha::premultiplied);
        saved_.reset();
        nextIndex_ = 0;
        if (!canvas_) return std::nullopt;
    }
    while (nextIndex_ <= index) {
        if (!advance()) {
            // A half-composited canvas is useless: the next request starts from the first frame.
            canvas_.reset();
            return std::nullopt;
        }
    }
    return *canvas_;
}

}  // namespace vorlith::platform
