/*
 * Opens a media file with libavformat, copies the parameters of its best video stream, then reads
 * the packets once to collect the video presentation times. When spots are asked for and a decoder
 * opens, the same loop also feeds the decoder until the first picture comes out, which is
 * converted to RGB and sampled. One owner holds the library handles, so every early return frees
 * them.
 */
#include "testing/MovieFacts.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <memory>

namespace vorlith::testing {

namespace {

// Owns the FFmpeg handles of one read. The free functions accept handles that are still null, so
// destruction works whichever step failed.
struct Opened {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    ~Opened() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

// Converts the whole picture at unchanged size, then picks out the spots. Each spot must lie
// inside the picture, since its coordinates index the buffer directly. The result is empty when no
// scaler can be made.
std::vector<std::array<int, 3>> pixelsOf(const AVFrame* frame, const std::vector<std::array<int, 2>>& spots) {
    const int width = frame->width;
    const int height = frame->height;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    SwsContext* scaler = sws_getContext(width, height, static_cast<AVPixelFormat>(frame->format), width, height,
                                        AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
    if (!scaler) return {};
    std::uint8_t* planes[4] = {rgb.data(), nullptr, nullptr, nullptr};
    int strides[4] = {width * 3, 0, 0, 0};
    sws_scale(scaler, frame->data, frame->linesize, 0, height, planes, strides);
    sws_freeContext(scaler);
    std::vector<std::array<int, 3>> pixels;
    for (const auto& [x, y] : spots) {
        // Rows have no padding: in a picture 100 wide, spot (5, 2) starts at byte (2 * 100 + 5) *
        // 3 = 615.
        const auto* pixel = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        pixels.push_back({pixel[0], pixel[1], pixel[2]});
    }
    return pixels;
}

}  // namespace

std::optional<MovieFacts> readMovieFacts(const std::filesystem::path& file,
                                         const std::vector<std::array<int, 2>>& spots) {
    Opened opened;
    if (avformat_open_input(&opened.format, file.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    if (avformat_find_stream_info(opened.format, nullptr) < 0) return std::nullopt;
    const int videoIndex = av_find_best_stream(opened.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (videoIndex < 0) return std::nullopt;
    const AVStream* stream = opened.format->streams[videoIndex];
    MovieFacts facts;
    facts.codec = avcodec_get_name(stream->codecpar->codec_id);
    facts.codecTag = stream->codecpar->codec_tag;
    facts.width = stream->codecpar->width;
    facts.height = stream->codecpar->height;
    facts.timeScale = stream->time_base.den;
    facts.hasAudio = av_find_best_stream(opened.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;

    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (decoder && !spots.empty()) {
        opened.codec = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(opened.codec, stream->codecpar);
        // Freeing also nulls the pointer, and the loop below takes a null codec to mean that only
        // times are collected.
        if (avcodec_open2(opened.codec, decoder, nullptr) < 0) avcodec_free_context(&opened.codec);
    }
    std::vector<std::int64_t> samples;
    bool decodedFirst = false;
    const auto receive = [&] {
        // A decoder may hold pictures back, so a packet can yield none; the flag stops after the
        // first.
        while (!decodedFirst && avcodec_receive_frame(opened.codec, opened.frame) >= 0) {
            facts.firstFramePixels = pixelsOf(opened.frame, spots);
            decodedFirst = true;
        }
    };
    while (av_read_frame(opened.format, opened.packet) >= 0) {
        if (opened.packet->stream_index == videoIndex) {
            samples.push_back(opened.packet->pts);
            if (opened.codec && !decodedFirst) {
                avcodec_send_packet(opened.codec, opened.packet);
                receive();
            }
        }
        // The packet's reference must be released before the next read, whichever stream it came
        // from.
        av_packet_unref(opened.packet);
    }
    // A null packet starts draining, which brings out a picture the decoder was still holding at
    // the end of the file.
    if (opened.codec && !decodedFirst) {
        avcodec_send_packet(opened.codec, nullptr);
        receive();
    }
    // Packets come in decoding order: with B-frames, times 0, 3, 1, 2 become 0, 1, 2, 3.
    std::sort(samples.begin(), samples.end());
    facts.times = samples;
    // The demuxer gives the duration of the track's edit, where the presentation ends.
    facts.duration = stream->duration != AV_NOPTS_VALUE ? stream->duration : 0;
    return facts;
}

}  // namespace vorlith::testing
