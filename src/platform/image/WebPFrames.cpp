/*
 * Reads an animated WebP from memory and hands out its composited frames as premultiplied
 * pictures. The constructor first uses the demuxer for the canvas size, the delays and the ICC
 * profile, and creates the animation decoder only once these are accepted. `decodeFrame` then
 * moves that decoder forward, with `nextIndex_` holding the index of the frame it will deliver
 * next.
 */
#include "platform/image/WebPFrames.h"

#include "platform/image/ImageError.h"

#include <webp/demux.h>

#include <cstring>

namespace vorlith::platform {

WebPFrames::WebPFrames(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
    // This only points into `bytes_`, so the vector must stay unchanged while the decoder exists.
    WebPData data{bytes_.data(), bytes_.size()};
    // The demuxer only indexes the chunks; the canvas size is weighed here, before the
    // animation decoder would allocate a canvas for it.
    WebPDemuxer* demux = WebPDemux(&data);
    if (!demux) throw ImageError("WebP container can't be read");
    width_ = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
    height_ = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    const std::uint32_t frames = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT);
    if (!RgbaImage::storageSize(width_, height_)) {
        WebPDemuxDelete(demux);
        throw ImageError("WebP canvas is too large");
    }
    // libwebp numbers frames from 1.
    for (std::uint32_t i = 1; i <= frames; ++i) {
        WebPIterator frame;
        FrameProperties properties;
        // A frame that can't be fetched still gets an entry, with default properties, so later
        // entries keep their index.
        if (WebPDemuxGetFrame(demux, static_cast<int>(i), &frame)) {
            // Durations come in milliseconds: 40 becomes 0.04.
            const double seconds = frame.duration / 1000.0;
            properties.webp = FrameProperties::Delays{seconds, seconds};
            WebPDemuxReleaseIterator(&frame);
        }
        properties_.push_back(properties);
    }
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
        // The chunk lies in memory that the demuxer refers to, so the profile is copied before the
        // iterator is released.
        icc_.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    // Deleted before the checks below can throw, since the destructor doesn't run for an object
    // whose constructor fails.
    WebPDemuxDelete(demux);
    if (properties_.empty()) throw ImageError("WebP has no frame");

    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) throw ImageError("WebP decoder can't start");
    // Premultiplied output, matching the alpha kind that `decodeFrame` gives its pictures.
    options.color_mode = MODE_rgbA;
    decoder_ = WebPAnimDecoderNew(&data, &options);
    if (!decoder_) throw ImageError("WebP data can't be decoded");
}

WebPFrames::~WebPFrames() {
    if (decoder_) WebPAnimDecoderDelete(decoder_);
}

std::optional<RgbaImage> WebPFrames::decodeFrame(std::size_t index) {
    if (index >= frameCount()) return std::nullopt;
    // Asking for frame 1 after frame 3 starts over and decodes 0 and 1; reading in ascending order
    // never resets.
    if (index < nextIndex_) {
        WebPAnimDecoderReset(decoder_);
        nextIndex_ = 0;
    }
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    while (nextIndex_ <= index) {
        // On failure `nextIndex_` stays at the frame that could not be delivered.
        if (!WebPAnimDecoderGetNext(decoder_, &canvas, &timestamp)) return std::nullopt;
        ++nextIndex_;
    }
    if (!canvas) return std::nullopt;
    auto image = RgbaImage::create(width_, height_, RgbaImage::Alpha::premultiplied);
    if (!image) return std::nullopt;
    // The decoder reuses its canvas for the next frame.
    std::memcpy(image->pixels().data(), canvas, image->pixels().size());
    return image;
}

}  // namespace vorlith::platform
