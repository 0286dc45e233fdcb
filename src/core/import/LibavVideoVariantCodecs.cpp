/*
 * Reads the facts of a video file and writes a resized, re-encoded copy of it through libav.
 * Probing opens the source, picks the first real video stream and works out its shown size, frame
 * rate and data rates. Copying builds one object per job: its constructor opens source, decoder,
 * encoder and output in that order and writes the header, then its run loop sends video packets
 * through decoder, frame grid, scaler and encoder while audio packets are passed on undecoded.
 * Both kinds are shifted by the same start time, so sound and picture keep their distance.
 * Failures and cancelling leave as exceptions, and owning pointers release the libav objects on
 * the way out.
 */
#include "core/import/VideoVariantCodecs.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <system_error>

namespace vorlith {

namespace {

// libav's AV_TIME_BASE_Q is a C compound literal, which C++ lacks.
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

// libav's closing functions take the address of a pointer and null it. Here that is the functor's
// own parameter, since the unique_ptr has already let go of its value.
struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
// Freeing an output context does not close its file, so that comes first. After a complete run
// `pb` is already null and the close is skipped. A close error here goes unreported, which is why
// `run` closes the file itself.
struct OutputCloser {
    void operator()(AVFormatContext* context) const {
        if (context->pb) avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;
using Output = std::unique_ptr<AVFormatContext, OutputCloser>;
using Codec = std::unique_ptr<AVCodecContext, CodecFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;
using Scaler = std::unique_ptr<SwsContext, ScalerFreer>;

// Opens a local file only: a crafted file (a playlist dressed as a video) must not make the
// demuxer reach other protocols or the network.
Input openInput(const std::filesystem::path& file) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* context = nullptr;
    // The explicit prefix makes libav take the rest as a path, so a file name with a colon in it,
    // such as "a:b.mp4", isn't read as a protocol.
    const std::string url = "file:" + file.string();
    const int opened = avformat_open_input(&context, url.c_str(), nullptr, &options);
    // libav leaves the options it did not use in the dictionary, so it has to be freed whether or
    // not opening worked.
    av_dict_free(&options);
    // A failed open has already freed the context, so there is nothing to own yet. From the next
    // line on, an early return closes the input by itself.
    if (opened < 0) return nullptr;
    Input input(context);
    if (avformat_find_stream_info(context, nullptr) < 0) return nullptr;
    return input;
}

// Cover art is stored as a video stream with the attached-picture flag, so it is passed over;
// otherwise a song's cover could be taken for the film. The result belongs to `input` and is null
// when there is no video.
AVStream* firstVideoStream(AVFormatContext& input) {
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        AVStream* stream = input.streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return stream;
    }
    return nullptr;
}

// The display matrix's a, b, c, d (16.16 fixed point in the file), identity without one.
// Only quarter turns and mirrorings count, as players read the matrix: anything else (a
// scale, a shear, a matrix that flattens the picture to nothing) is ignored, and the video
// is shown and copied as stored.
struct Turn {
    double a = 1, b = 0, c = 0, d = 1;
    // Points into the stream's side data, so it is valid only while the input stays open. Null
    // means that the copy gets no matrix.
    const std::int32_t* matrix = nullptr;
};

// Entries 0, 1, 3 and 4 of the 3x3 matrix carry the turn. A quarter turn stored as 0, 65536, 0,
// -65536, 0 in its first five entries gives a=0, b=1, c=-1, d=0. Missing or short side data gives
// the identity.
Turn turnOf(const AVStream& stream) {
    Turn turn;
    std::size_t size = 0;
    const auto* data = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(std::int32_t)) return turn;
    const auto* matrix = reinterpret_cast<const std::int32_t*>(data);
    constexpr std::int32_t one = 65536;
    // The comparison is exact: 65536 or -65536 passes, while a half-size scale (32768) or a
    // slanted turn fails both tests below and leaves the identity.
    const auto unit = [&](int i) { return matrix[i] == one || matrix[i] == -one; };
    const bool straight = unit(0) && unit(4) && matrix[1] == 0 && matrix[3] == 0;
    const bool quarter = unit(1) && unit(3) && matrix[0] == 0 && matrix[4] == 0;
    if (!straight && !quarter) return turn;
    turn.matrix = matrix;
    const auto fixed = [&](int i) { return turn.matrix[i] / 65536.0; };
    turn.a = fixed(0);
    turn.b = fixed(1);
    turn.c = fixed(3);
    turn.d = fixed(4);
    return turn;
}

// An unset or negative rational becomes 0, which callers treat as unknown; this also avoids a
// division by zero.
double seconds(AVRational rate) { return rate.den > 0 && rate.num > 0 ? av_q2d(rate) : 0; }

// Infinity, NaN, zero and negative values all become 0, "unknown"; the upper limit keeps absurd
// rates finite and within the range of a 64-bit integer.
double clampedRate(double value) { return std::isfinite(value) && value > 0 ? std::min(value, 1e15) : 0; }

std::string describe(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Each stream's data rate in bits per second: the rate its container declares, else its
// bytes over its length. WebM declares none (not for VP9, not for Opus), so the bytes are
// counted there by reading the packets, without decoding.
std::vector<double> dataRates(AVFormatContext& input) {
    std::vector<double> rates(input.nb_streams, 0);
    // One stream without a declared rate is enough to cause the full read below, whatever its
    // type. Declared rates are still kept as they are; only the gaps are filled in.
    bool counted = true;
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        rates[i] = clampedRate(static_cast<double>(input.streams[i]->codecpar->bit_rate));
        if (rates[i] <= 0) counted = false;
    }
    if (counted) return rates;

    std::vector<double> bytes(input.nb_streams, 0);
    // Opening the input may already have read ahead, so counting goes back to the start. With
    // stream -1 the target is in AV_TIME_BASE units, and the flag accepts a position at or before
    // it.
    if (av_seek_frame(&input, -1, 0, AVSEEK_FLAG_BACKWARD) < 0) avformat_flush(&input);
    const Packet packet(av_packet_alloc());
    if (!packet) return rates;
    // Any read error ends the count, not just the end of the file; the bytes seen up to then are
    // used. The read position is not restored, so the input can't be read on from its start
    // afterwards.
    while (av_read_frame(&input, packet.get()) >= 0) {
        if (packet->stream_index >= 0 && static_cast<unsigned>(packet->stream_index) < input.nb_streams &&
            packet->size > 0)
            bytes[static_cast<unsigned>(packet->stream_index)] += packet->size;
        av_packet_unref(packet.get());
    }
    const double fileSeconds =
        input.duration != AV_NOPTS_VALUE && input.duration > 0 ? static_cast<double>(input.duration) / AV_TIME_BASE : 0;
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        if (rates[i] > 0) continue;
        const AVStream& stream = *input.streams[i];
        // The stream's own length is preferred, then the file's. For example, 3,000,000 bytes over
        // 12 seconds give 3,000,000 * 8 / 12 = 2,000,000 bits per second. With neither length
        // known the rate stays 0.
        double length = stream.duration != AV_NOPTS_VALUE && stream.duration > 0
                            ? static_cast<double>(stream.duration) * seconds(stream.time_base)
                            : fileSeconds;
        if (!std::isfinite(length) || length <= 0) length = fileSeconds;
        if (length > 0) rates[i] = clampedRate(bytes[i] * 8 / length);
    }
    return rates;
}

// A copy under way: owns every libav object of one encode.
class Encode {
public:
    // The order matters: the decode size needs the source's turn, the encoder needs the size and
    // the output format, and all streams must exist before the header is written. A throw part way
    // destroys the members built so far, but a destination file already opened stays on disk.
    Encode(const std::filesystem::path& source, const std::filesystem::path& destination, std::int64_t width,
           std::int64_t height, std::int64_t framesPerSecond, std::int64_t bitRate, const std::atomic<bool>& cancelled,
           const std::vector<std::string>& codecs)
        : cancelled_(cancelled), grid_{framesPerSecond, std::nullopt} {
        checkCancelled();
        input_ = openInput(source);
        if (!input_) throw VideoVariantEncoder::Error("can't read");
        video_ = firstVideoStream(*input_);
        if (!video_) throw VideoVariantEncoder::Error("no video track");
        openDecoder();

        // The decode size is in the stored orientation: a quarter turn swaps the sides.
        const Turn turn = turnOf(*video_);
        // `width` and `height` are the size as shown. For a 720x1280 copy of a quarter-turned
        // video the pictures are scaled to 1280x720, and the matrix handed on to the copy turns
        // them upright.
        const bool quarter = std::abs(turn.b) > std::abs(turn.a);
        decodeWidth_ = static_cast<int>(quarter ? height : width);
        decodeHeight_ = static_cast<int>(quarter ? width : height);
        // The limit on the frame rate also means that its cast to int in `openEncoder` loses
        // nothing.
        if (decodeWidth_ < 2 || decodeHeight_ < 2 || decodeWidth_ > 16384 || decodeHeight_ > 16384 ||
            framesPerSecond <= 0 || framesPerSecond > 1000)
            throw VideoVariantEncoder::Error("can't copy");

        checkCancelled();
        AVFormatContext* output = nullptr;
        // The format is given by name, so the destination's extension has no say in it.
        if (avformat_alloc_output_context2(&output, nullptr, "mov", nullptr) < 0 || !output)
            throw VideoVariantEncoder::Error("can't write");
        output_.reset(output);
        openEncoder(framesPerSecond, bitRate, codecs, turn);
        addAudio();

        const std::string url = "file:" + destination.string();
        if (avio_open(&output_->pb, url.c_str(), AVIO_FLAG_WRITE) < 0) throw VideoVariantEncoder::Error("can't write");
        if (avformat_write_header(output_.get(), nullptr) < 0) throw VideoVariantEncoder::Error("can't write");
        // Kept in microseconds and subtracted from video and audio alike. With a start of
        // 1,400,000 and a 1/90000 time base, the zero point is 126,000, so a stamp of 135,000
        // becomes 9,000, a tenth of a second.
        start_ = input_->start_time == AV_NOPTS_VALUE ? 0 : input_->start_time;
    }

    // Meant to be called once per object: it reads the input to its end, drains the encoder and
    // closes the output.
    void run() {
        Packet packet(av_packet_alloc());
        if (!packet) throw VideoVariantEncoder::Error("can't copy");
        for (;;) {
            checkCancelled();
            const int read = av_read_frame(input_.get(), packet.get());
            if (read == AVERROR_EOF) break;
            if (read < 0) throw VideoVariantEncoder::Error("can't read: " + describe(read));
            const int index = packet->stream_index;
            // Streams that are neither the chosen video nor a copied audio track are dropped. The
            // size check also covers streams the demuxer finds only while reading, after
            // `audioOut_` was sized.
            if (index == video_->index)
                decode(packet.get());
            else if (index >= 0 && static_cast<std::size_t>(index) < audioOut_.size() && audioOut_[index])
                copyAudio(packet.get(), *audioOut_[index]);
            av_packet_unref(packet.get());
        }
        // The decoder is drained first, because its last frames still have to reach the encoder;
        // once the encoder has been given null it takes no more frames.
        decode(nullptr);
        encodeFrame(nullptr);
        checkCancelled();
        if (av_write_trailer(output_.get()) < 0) throw VideoVariantEncoder::Error("can't finish");
        // Closing flushes buffered bytes, so a full disk may show up only here. Leaving it to the
        // deleter would lose that error.
        if (avio_closep(&output_->pb) < 0) throw VideoVariantEncoder::Error("can't finish");
    }

private:
    void checkCancelled() const {
        // Relaxed order is enough, as no other data is read on the strength of this flag.
        if (cancelled_.load(std::memory_order_relaxed)) throw VideoVariantEncoder::Cancelled();
    }

    void openDecoder() {
        const AVCodec* codec = avcodec_find_decoder(video_->codecpar->codec_id);
        if (!codec) throw VideoVariantEncoder::Error("can't read: no decoder");
        decoder_.reset(avcodec_alloc_context3(codec));
        if (!decoder_ || avcodec_parameters_to_context(decoder_.get(), video_->codecpar) < 0)
            throw VideoVariantEncoder::Error("can't read");
        // Zero lets libav choose the number of threads.
        decoder_->thread_count = 0;
        decoder_->pkt_timebase = video_->time_base;
        if (avcodec_open2(decoder_.get(), codec, nullptr) < 0) throw VideoVariantEncoder::Error("can't read");
    }

    // Tries the encoder names in the given order and keeps the first that opens; an unknown name
    // or a failed open moves on to the next. Once a stream has been added to the output, failures
    // throw instead, so a half-made stream is not followed by a second one.
    void openEncoder(std::int64_t framesPerSecond, std::int64_t bitRate, const std::vector<std::string>& codecs,
                     const Turn& turn) {
        for (const auto& name : codecs) {
            const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
            if (!codec) continue;
            Codec encoder(avcodec_alloc_context3(codec));
            if (!encoder) continue;
            encoder->width = decodeWidth_;
            encoder->height = decodeHeight_;
            encoder->pix_fmt = AV_PIX_FMT_YUV420P;
            // Sharing the source's time base lets frame stamps go from decoder to encoder without
            // conversion.
            encoder->time_base = video_->time_base;
            encoder->framerate = AVRational{static_cast<int>(framesPerSecond), 1};
            encoder->bit_rate = bitRate;
            encoder->sample_aspect_ratio = video_->codecpar->sample_aspect_ratio;
            // The colour tags travel unchanged, so the copy looks like its source.
            encoder->color_primaries = video_->codecpar->color_primaries;
            encoder->color_trc = video_->codecpar->color_trc;
            encoder->colorspace = video_->codecpar->color_space;
            encoder->color_range = AVCOL_RANGE_MPEG;
            encoder->chroma_sample_location = video_->codecpar->chroma_location;
            encoder->thread_count = 0;
            // Such formats keep codec headers once in the file rather than in the packets, and the
            // encoder must be told before it is opened.
            if (output_->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            AVDictionary* options = nullptr;
            av_dict_set(&options, "preset", "fast", 0);
            if (codec->id == AV_CODEC_ID_HEVC) av_dict_set(&options, "x265-params", "log-level=error", 0);
            const int opened = avcodec_open2(encoder.get(), codec, &options);
            // Options the chosen encoder doesn't know remain in the dictionary without failing the
            // open, so "preset" can be offered to each of them.
            av_dict_free(&options);
            if (opened < 0) continue;

            AVStream* stream = avformat_new_stream(output_.get(), nullptr);
            if (!stream || avcodec_parameters_from_context(stream->codecpar, encoder.get()) < 0)
                throw VideoVariantEncoder::Error("can't write");
            // "hvc1" keeps the parameter sets in the sample description, as players expect.
            if (codec->id == AV_CODEC_ID_HEVC) stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
            stream->time_base = encoder->time_base;
            stream->avg_frame_rate = encoder->framerate;
            // Pictures are encoded in their stored orientation, so without this matrix a turned
            // video would play sideways.
            if (turn.matrix) {
                auto* matrix = av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t));
                if (!matrix) throw VideoVariantEncoder::Error("can't write");
                std::copy_n(reinterpret_cast<const std::uint8_t*>(turn.matrix), 9 * sizeof(std::int32_t), matrix);
            }
            encoder_ = std::move(encoder);
            videoOut_ = stream;
            return;
        }
        throw VideoVariantEncoder::Error("no encoder for this video");
    }

    // Fills a table indexed by input stream number, null for everything but audio. One track that
    // can't be stored fails the whole copy rather than being dropped silently.
    void addAudio() {
        audioOut_.assign(input_->nb_streams, nullptr);
        for (unsigned i = 0; i < input_->nb_streams; ++i) {
            const AVStream* in = input_->streams[i];
            if (in->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            // The query can also answer 0 or a negative "don't know"; only a clear yes is
            // accepted.
            if (avformat_query_codec(output_->oformat, in->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1)
                throw VideoVariantEncoder::Error("can't copy an audio track");
            AVStream* out = avformat_new_stream(output_.get(), nullptr);
            if (!out || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0)
                throw VideoVariantEncoder::Error("can't copy an audio track");
            // A tag from the source's container may mean nothing in this one; zero lets the muxer
            // pick its own.
            out->codecpar->codec_tag = 0;
            out->time_base = in->time_base;
            av_dict_copy(&out->metadata, in->metadata, 0);
            audioOut_[i] = out;
        }
    }

    void copyAudio(AVPacket* packet, AVStream& out) {
        const AVStream* in = input_->streams[packet->stream_index];
        const std::int64_t zero = av_rescale_q(start_, kMicroseconds, in->time_base);
        if (packet->pts != AV_NOPTS_VALUE) packet->pts -= zero;
        if (packet->dts != AV_NOPTS_VALUE) packet->dts -= zero;
        av_packet_rescale_ts(packet, in->time_base, out.time_base);
        packet->stream_index = out.index;
        // The byte position in the source has no meaning in the new file; -1 marks it unknown.
        packet->pos = -1;
        const int written = av_interleaved_write_frame(output_.get(), packet);
        if (written < 0) throw VideoVariantEncoder::Error("can't copy: " + describe(written));
    }

    // Sends one packet, or null to start draining, then takes out the frames that are ready. One
    // packet may give no frame or several, because decoders hold frames back to reorder them.
    void decode(AVPacket* packet) {
        int sent = avcodec_send_packet(decoder_.get(), packet);
        // A damaged packet is skipped, as players do; the copy goes on.
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF && packet) return;
        if (!frame_) frame_.reset(av_frame_alloc());
        if (!frame_) throw VideoVariantEncoder::Error("can't copy");
        for (;;) {
            checkCancelled();
            const int received = avcodec_receive_frame(decoder_.get(), frame_.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
            if (received < 0) return;
            std::optional<std::int64_t> pts;
            const std::int64_t stamp = frame_->best_effort_timestamp;
            const std::int64_t zero = av_rescale_q(start_, kMicroseconds, video_->time_base);
            if (stamp != AV_NOPTS_VALUE) pts = stamp - zero;
            // The choice is made before scaling, so a frame left out costs only its decoding.
            if (grid_.keeps(pts, video_->time_base.num, video_->time_base.den)) {
                Frame scaled = scale(*frame_);
                scaled->pts = pts.value_or(AV_NOPTS_VALUE);
                // Encoders expect rising stamps. If the last frame had 3000 and this one has 3000
                // or less, it becomes 3001. A frame without a stamp is passed on without one and
                // leaves `lastPts_` alone.
                if (pts && lastPts_ && *pts <= *lastPts_) scaled->pts = *lastPts_ + 1;
                if (scaled->pts != AV_NOPTS_VALUE) lastPts_ = scaled->pts;
                encodeFrame(scaled.get());
            }
            av_frame_unref(frame_.get());
        }
    }

    Frame scale(const AVFrame& frame) {
        // The cached call returns the same scaler while size and format are unchanged, and
        // otherwise frees it and makes a new one. Ownership is therefore released before the call
        // and taken back from its result, so that it isn't freed twice.
        scaler_.reset(sws_getCachedContext(scaler_.release(), frame.width, frame.height,
                                           static_cast<AVPixelFormat>(frame.format), decodeWidth_, decodeHeight_,
                                           AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!scaler_) throw VideoVariantEncoder::Error("can't copy: no scaler for this picture");
        Frame out(av_frame_alloc());
        if (!out) throw VideoVariantEncoder::Error("can't copy");
        out->width = decodeWidth_;
        out->height = decodeHeight_;
        out->format = AV_PIX_FMT_YUV420P;
        // The size and format above must be set first, since they decide how much is allocated.
        if (av_frame_get_buffer(out.get(), 0) < 0) throw VideoVariantEncoder::Error("can't copy");
        sws_scale(scaler_.get(), frame.data, frame.linesize, 0, frame.height, out->data, out->linesize);
        out->color_primaries = frame.color_primaries;
        out->color_trc = frame.color_trc;
        out->colorspace = frame.colorspace;
        out->color_range = AVCOL_RANGE_MPEG;
        return out;
    }

    // Hands over one frame, or null to drain, and writes the packets that come out. An encoder may
    // answer the first frames with no packet at all because it looks ahead, so an empty result is
    // normal.
    void encodeFrame(AVFrame* frame) {
        const int sent = avcodec_send_frame(encoder_.get(), frame);
        if (sent < 0 && sent != AVERROR_EOF) throw VideoVariantEncoder::Error("can't copy: " + describe(sent));
        Packet packet(av_packet_alloc());
        if (!packet) throw VideoVariantEncoder::Error("can't copy");
        for (;;) {
            const int received = avcodec_receive_packet(encoder_.get(), packet.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
            if (received < 0) throw VideoVariantEncoder::Error("can't copy: " + describe(received));
            // Writing the header may have replaced the stream's suggested time base, so stamps are
            // converted to the one now in force.
            av_packet_rescale_ts(packet.get(), encoder_->time_base, videoOut_->time_base);
            packet->stream_index = videoOut_->index;
            const int written = av_interleaved_write_frame(output_.get(), packet.get());
            if (written < 0) throw VideoVariantEncoder::Error("can't copy: " + describe(written));
        }
    }

    // Held by reference: the caller's flag must outlive this object.
    const std::atomic<bool>& cancelled_;
    VideoVariantEncoder::FrameGrid grid_;
    Input input_;
    // Borrowed from `input_`, as `videoOut_` and the entries of `audioOut_` are from `output_`;
    // none of them is freed on its own.
    AVStream* video_ = nullptr;
    Codec decoder_;
    Codec encoder_;
    Output output_;
    AVStream* videoOut_ = nullptr;
    std::vector<AVStream*> audioOut_;
    Scaler scaler_;
    // Reused from call to call and emptied after each frame, unlike the scaled frames, which are
    // allocated anew.
    Frame frame_;
    int decodeWidth_ = 0;
    int decodeHeight_ = 0;
    std::int64_t start_ = 0;
    // Counted in the video stream's time base, after the start has been subtracted.
    std::optional<std::int64_t> lastPts_;
};

// What the codecs module's `vorlithVideoVariantCodecs` gives.
class LibavVideoVariantCodecs final : public VideoVariantCodecs {
public:
    // Gives nothing when the file can't be opened, has no real video stream or has no usable size.
    // An unknown rate or length doesn't fail the probe. It can read the whole file when a stream
    // declares no rate, so it isn't always quick.
    std::optional<VideoVariantEncoder::Source> probe(const std::filesystem::path& video) const override {
        const Input input = openInput(video);
        if (!input) return std::nullopt;
        const AVStream* stream = firstVideoStream(*input);
        if (!stream) return std::nullopt;
        const AVCodecParameters& parameters = *stream->codecpar;
        if (parameters.width <= 0 || parameters.height <= 0) return std::nullopt;

        VideoVariantEncoder::Source source;
        const Turn turn = turnOf(*stream);
        const double w = parameters.width;
        const double h = parameters.height;
        const auto rounded = [](double value) {
            // The constant is the largest double below 0.5. Adding a full 0.5 to
            // 0.49999999999999994 would round the sum up to 1; this way it stays 0, while 2.5
            // still becomes 3.
            return static_cast<long long>(std::trunc(std::abs(value) + 0.49999999999999994));
        };
        // Size of the turned picture's bounding box: 1920x1080 with a=0, b=1, c=-1, d=0 gives a
        // width of 1080 and a height of 1920.
        source.width = rounded(std::abs(turn.a * w) + std::abs(turn.c * h));
        source.height = rounded(std::abs(turn.b * w) + std::abs(turn.d * h));
        if (source.width <= 0 || source.height <= 0) return std::nullopt;
        source.framesPerSecond = seconds(stream->avg_frame_rate);
        if (source.framesPerSecond <= 0) source.framesPerSecond = seconds(stream->r_frame_rate);
        const std::vector<double> rates = dataRates(*input);
        source.bitRate = rates[static_cast<unsigned>(stream->index)];

        const auto* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(parameters.format));
        // An unknown pixel format counts as eight-bit. Deeper pictures and the two high dynamic
        // range curves are marked as not copyable, since `Encode` writes eight-bit 4:2:0 and does
        // no tone mapping.
        const bool eightBit = !format || format->comp[0].depth < 9;
        const bool highDynamicRange =
            parameters.color_trc == AVCOL_TRC_SMPTE2084 || parameters.color_trc == AVCOL_TRC_ARIB_STD_B67;
        source.canCopy = avcodec_find_decoder(parameters.codec_id) != nullptr && eightBit && !highDynamicRange;

        if (input->duration != AV_NOPTS_VALUE && input->duration > 0)
            source.duration = static_cast<double>(input->duration) / AV_TIME_BASE;
        if (!std::isfinite(source.duration)) source.duration = 0;
        float audio = 0;
        // Adds up all audio tracks, because `addAudio` carries each of them over; a track with an
        // unknown rate adds 0.
        for (unsigned i = 0; i < input->nb_streams; ++i)
            if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) audio += static_cast<float>(rates[i]);
        source.audioBitRate = audio;
        return source;
    }

    void encode(const std::filesystem::path& source, const std::filesystem::path& destination, std::int64_t width,
                std::int64_t height, std::int64_t framesPerSecond, std::int64_t bitRate,
                const std::atomic<bool>& cancelled, const std::vector<std::string>& codecs) const override {
        // All state of the job lives in this local object, so separate calls share nothing here.
        // When it throws, the file is closed but not removed.
        Encode encode(source, destination, width, height, framesPerSecond, bitRate, cancelled, codecs);
        encode.run();
    }
};

}  // namespace

}  // namespace vorlith

// C linkage keeps the symbol's name unmangled. The object is built on the first call, holds no
// state and stays owned by this function, so callers must not delete it.
extern "C" const vorlith::VideoVariantCodecs* vorlithVideoVariantCodecs() {
    static const vorlith::LibavVideoVariantCodecs codecs;
    return &codecs;
}
