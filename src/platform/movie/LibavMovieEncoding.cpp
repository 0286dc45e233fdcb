#include "platform/movie/MovieEncoding.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>

namespace vorlith::platform {

namespace {

std::string describe(const char* what, int code) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    av_strerror(code, text.data(), text.size());
    return std::string(what) + ": " + text.data();
}

void check(int code, const char* what) {
    if (code < 0) throw MovieWriteError(describe(what, code));
}

// The encoder's and muxer's objects, freed however far opening got.
struct State {
    MovieWriter::Settings settings;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    bool headerWritten = false;
    // A black canvas of the video's size for frames that do not cover it.
    std::optional<RgbaImage> padded;
    bool finished = false;
    // Where the presentation ends: the latest frame time plus its duration.
    std::int64_t end = 0;
    // The muxer takes every sample's duration from the next one's decode time, the last
    // one's from the packet, which the encoder does not fill: the last packet is held back
    // until the encoder is drained and then made to last up to `end`.
    AVPacket* held = nullptr;

    ~State() {
        av_packet_free(&held);
        sws_freeContext(scaler);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format) {
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    void write(AVPacket* packet) {
        packet->stream_index = stream->index;
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        const int written = av_interleaved_write_frame(format, packet);
        av_packet_unref(packet);
        check(written, "writing a frame");
    }

    void drain(bool flushing) {
        check(avcodec_send_frame(codec, flushing ? nullptr : frame), "encoding a frame");
        while (true) {
            const int received = avcodec_receive_packet(codec, packet);
            if (received == AVERROR(EAGAIN)) return;
            if (received == AVERROR_EOF) break;
            check(received, "encoding a frame");
            if (held->size > 0 || held->side_data_elems > 0) write(held);
            av_packet_move_ref(held, packet);
        }
        if (held->size > 0) {
            const auto decodeTime = held->dts != AV_NOPTS_VALUE ? held->dts : held->pts;
            held->duration = std::max<std::int64_t>(end - decodeTime, 1);
            write(held);
        }
    }
};

// What the codecs module's `vorlithOpenMovieEncoding` makes.
class LibavMovieEncoding final : public MovieEncoding {
public:
    LibavMovieEncoding(const std::filesystem::path& output, const MovieWriter::Settings& settings);
    void append(const RgbaImage& image, std::int64_t time, std::int64_t duration) override;
    void finish() override;

private:
    std::unique_ptr<State> state_;
};

LibavMovieEncoding::LibavMovieEncoding(const std::filesystem::path& output, const MovieWriter::Settings& settings)
    : state_(std::make_unique<State>()) {
    auto& s = *state_;
    s.settings = settings;
    if (settings.width < MovieWriter::minimumSide || settings.height < MovieWriter::minimumSide || settings.width % 2 ||
        settings.height % 2 || settings.width > 16384 || settings.height > 16384 || settings.timeScale <= 0) {
        throw MovieWriteError("unsupported video size " + std::to_string(settings.width) + "x" +
                              std::to_string(settings.height));
    }
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx265");
    if (!encoder) encoder = avcodec_find_encoder(AV_CODEC_ID_HEVC);
    if (!encoder) throw MovieWriteError("no HEVC encoder is installed");

    check(avformat_alloc_output_context2(&s.format, nullptr, "mp4", nullptr), "creating the MP4 writer");
    s.stream = avformat_new_stream(s.format, nullptr);
    s.codec = avcodec_alloc_context3(encoder);
    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    s.held = av_packet_alloc();
    if (!s.stream || !s.codec || !s.frame || !s.packet || !s.held) throw MovieWriteError("out of memory");

    s.codec->width = static_cast<int>(settings.width);
    s.codec->height = static_cast<int>(settings.height);
    s.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    s.codec->time_base = AVRational{1, settings.timeScale};
    s.codec->framerate = av_d2q(settings.frameRate > 0 ? settings.frameRate : 30, 100000);
    s.codec->bit_rate = settings.bitRate;
    // As many threads as the machine has: the default of one makes the encode about a
    // third slower than the ffmpeg program's.
    s.codec->thread_count = 0;
    s.codec->color_primaries = AVCOL_PRI_BT709;
    s.codec->color_trc = AVCOL_TRC_IEC61966_2_1;
    s.codec->colorspace = AVCOL_SPC_BT709;
    s.codec->color_range = AVCOL_RANGE_MPEG;
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER) s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    // x265 otherwise prints its banner and statistics on standard error. Without B-frames
    // decode order is presentation order: frames of different lengths then keep their
    // exact times, with no edit list shifting the track.
    av_dict_set(&options, "x265-params", "log-level=error:bframes=0", 0);
    const int opened = avcodec_open2(s.codec, encoder, &options);
    av_dict_free(&options);
    check(opened, "opening the HEVC encoder");

    check(avcodec_parameters_from_context(s.stream->codecpar, s.codec), "describing the video track");
    s.stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    s.stream->time_base = s.codec->time_base;
    s.stream->avg_frame_rate = s.codec->framerate;

    s.frame->format = s.codec->pix_fmt;
    s.frame->width = s.codec->width;
    s.frame->height = s.codec->height;
    check(av_frame_get_buffer(s.frame, 0), "allocating a frame");

    // RGB bytes whose fourth byte is ignored: premultiplied colour is the colour over black.
    s.scaler = sws_getContext(s.codec->width, s.codec->height, AV_PIX_FMT_RGB0, s.codec->width, s.codec->height,
                              AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!s.scaler) throw MovieWriteError("no colour converter for this size");
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(s.scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);

    // "file:" keeps a name such as "http:x.mp4" a file.
    check(avio_open(&s.format->pb, ("file:" + output.string()).c_str(), AVIO_FLAG_WRITE), "creating the file");
    AVDictionary* muxerOptions = nullptr;
    // The movie header keeps its own time scale (1000 unless told): a player that reads it
    // would see the durations rounded to milliseconds.
    av_dict_set(&muxerOptions, "video_track_timescale", std::to_string(settings.timeScale).c_str(), 0);
    av_dict_set(&muxerOptions, "movie_timescale", std::to_string(settings.timeScale).c_str(), 0);
    const int header = avformat_write_header(s.format, &muxerOptions);
    av_dict_free(&muxerOptions);
    check(header, "writing the file header");
    s.headerWritten = true;
}

void LibavMovieEncoding::append(const RgbaImage& image, std::int64_t time, std::int64_t duration) {
    auto& s = *state_;
    if (s.finished) throw MovieWriteError("the movie is already finished");
    const RgbaImage* picture = &image;
    if (image.width() < s.settings.width || image.height() < s.settings.height) {
        if (!s.padded) {
            s.padded = RgbaImage::create(s.settings.width, s.settings.height);
            if (!s.padded) throw MovieWriteError("out of memory");
        }
        std::fill(s.padded->pixels().begin(), s.padded->pixels().end(), std::uint8_t{0});
        const auto rows = std::min(image.height(), s.settings.height);
        const auto rowBytes = static_cast<std::size_t>(std::min(image.width(), s.settings.width)) * 4;
        for (std::int64_t y = 0; y < rows; ++y) std::copy_n(image.row(y).data(), rowBytes, s.padded->row(y).data());
        picture = &*s.padded;
    }
    check(av_frame_make_writable(s.frame), "preparing a frame");
    const std::uint8_t* source[4] = {picture->pixels().data(), nullptr, nullptr, nullptr};
    const int stride[4] = {static_cast<int>(picture->bytesPerRow()), 0, 0, 0};
    sws_scale(s.scaler, source, stride, 0, static_cast<int>(s.settings.height), s.frame->data, s.frame->linesize);
    s.frame->pts = time;
    s.end = std::max(s.end, time + duration);
    s.drain(false);
}

void LibavMovieEncoding::finish() {
    auto& s = *state_;
    if (s.finished) return;
    s.finished = true;
    s.drain(true);
    check(av_write_trailer(s.format), "completing the file");
    check(avio_closep(&s.format->pb), "closing the file");
}

}  // namespace

}  // namespace vorlith::platform

// The module's entry that opens an encoding; throws `MovieWriteError`.
extern "C" vorlith::platform::MovieEncoding* vorlithOpenMovieEncoding(
    const std::filesystem::path& output, const vorlith::platform::MovieWriter::Settings& settings) {
    return new vorlith::platform::LibavMovieEncoding(output, settings);
}
