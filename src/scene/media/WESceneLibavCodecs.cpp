/*
 * Decodes sound and video held in memory with libav and hands the results out through the scene's
 * codec interfaces. Bytes are opened as a memory input, whose demuxer gives packets; these go to a
 * decoder, and its frames are resampled to stereo floats or scaled to BGRA. Sound and video
 * decoding both pull: the decoder is asked for a frame first, and a packet is read only when it
 * wants input. The sample reader stops at the packets and never decodes. At the end of the bytes
 * the decoder is drained with a null packet, and for sound the resampler is flushed after it.
 */
#include "scene/engine/WESceneError.h"
#include "scene/media/WESceneCodecs.h"
#include "scene/media/WESceneMemoryInput.h"
#include "scene/media/WESceneVideo.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace vorlith {

namespace {

// Beyond these a file is not a sound a scene could mean; they also bound what the
// converter allocates.
constexpr int maxInputRate = 768000;
constexpr int maxInputChannels = 64;

// `swr_free` wants the address of the pointer so it can null it; here that is the deleter's own
// copy.
struct SwrDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

struct ScaleDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// A stamp counts ticks of `base`: 45000 with a base of 1/90000 is 0.5 seconds.
double seconds(std::int64_t stamp, AVRational base) { return static_cast<double>(stamp) * av_q2d(base); }

// The audio stream a scene would hear, with a decoder this build has; -1 when none.
int audioStream(AVFormatContext* context, const AVCodec** codec) {
    // Passing `codec` makes libav pass over streams it has no decoder for, so a playable track is
    // found even beside one that is not.
    const int stream = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, codec, 0);
    if (stream < 0 || !*codec) return -1;
    const AVCodecParameters* parameters = context->streams[stream]->codecpar;
    // The container's own figures are checked here, before a codec is opened; `makeConverter`
    // repeats the limits because the decoder may report others.
    if (parameters->sample_rate <= 0 || parameters->sample_rate > maxInputRate) return -1;
    if (parameters->ch_layout.nb_channels <= 0 || parameters->ch_layout.nb_channels > maxInputChannels) return -1;
    return stream;
}

// Pulls packets through the decoder and the converter until a request is met, and keeps the
// surplus in `ready` for the next one. `rate`, `input` and `stream` must be set before `setUp`,
// which reads all three.
class SoundDecoder final : public WESceneSoundDecoder {
public:
    // Declared first, so it is destroyed last, after the codec and the converter.
    std::unique_ptr<WESceneMemoryInput> input;
    int stream = -1;
    WESceneAVCodec codec;
    std::unique_ptr<SwrContext, SwrDeleter> converter;
    WESceneAVPacket packet{av_packet_alloc()};
    WESceneAVFrame frame{av_frame_alloc()};
    bool mono = false;
    double rate = 48000;
    // What the converter was made for.
    int inFormat = -1;
    int inRate = 0;
    int inChannels = 0;
    // Converted frames not handed out yet, interleaved stereo.
    std::vector<float> ready;
    // Counted in floats, not frames; it moves by two per frame, so it stays on a left sample.
    std::size_t readyStart = 0;
    // The three flags are set in this order, as each stage can only be emptied once the one before
    // it has nothing more to give. Frames may still wait in `ready` when all are set.
    bool demuxerDone = false;
    bool decoderDone = false;
    bool converterDone = false;

    // The packet and frame are allocated by the member initialisers, which cannot report failure,
    // so they are checked here along with the codec.
    bool setUp(const AVCodec* decoder) {
        codec.reset(avcodec_alloc_context3(decoder));
        if (!codec || !packet || !frame) return false;
        if (avcodec_parameters_to_context(codec.get(), input->context()->streams[stream]->codecpar) < 0) return false;
        if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return false;
        return makeConverter();
    }

    // Uses what the decoder reports at the moment of the call. If it reports no channels or no
    // rate, this fails, and so does `setUp`.
    bool makeConverter() { return makeConverter(codec->ch_layout, codec->sample_fmt, codec->sample_rate); }

    // A converter for samples of this layout, format and rate; what the one before it still
    // held is let go.
    bool makeConverter(const AVChannelLayout& layout, int format, int sampleRate) {
        // Dropped before the checks, so that a refused layout or rate leaves no converter and
        // `convert` returns false instead of reading samples with the old one.
        converter.reset();
        if (layout.nb_channels <= 0 || layout.nb_channels > maxInputChannels) return false;
        if (sampleRate <= 0 || sampleRate > maxInputRate) return false;
        AVChannelLayout inLayout{};
        // Such a layout carries only a channel count, so the usual layout for that count stands
        // in: two channels become left and right.
        if (layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_default(&inLayout, layout.nb_channels);
        } else if (av_channel_layout_copy(&inLayout, &layout) < 0) {
            return false;
        }
        // Remembered so that `decodeMore` can compare each decoded frame with what this converter
        // expects.
        inFormat = format;
        inRate = sampleRate;
        inChannels = layout.nb_channels;
        mono = inLayout.nb_channels == 1;
        // Mono is converted as mono and doubled here: the converter's own upmix would put
        // the channel on both sides 3 dB down.
        AVChannelLayout outLayout{};
        av_channel_layout_default(&outLayout, mono ? 1 : 2);
        SwrContext* made = nullptr;
        // The rate is cut to a whole number here: 44100.5 becomes 44100.
        const int result = swr_alloc_set_opts2(&made, &outLayout, AV_SAMPLE_FMT_FLT, static_cast<int>(rate), &inLayout,
                                               static_cast<AVSampleFormat>(format), sampleRate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        // Ownership is taken before the result is looked at, so a context whose `swr_init` fails
        // is still freed by `converter`.
        converter.reset(made);
        return result >= 0 && swr_init(converter.get()) >= 0;
    }

    // With 2048 floats in `ready` and `readyStart` at 512, 1536 floats are left, which is 768
    // frames.
    std::size_t readyFrames() const { return (ready.size() - readyStart) / 2; }

    // Appends converted samples; false when the converter failed.
    bool convert(const std::uint8_t** in, int count) {
        if (!converter) return false;
        // An upper bound that counts what the converter still holds from earlier calls. 1024
        // samples going from 44100 to 48000 Hz make about 1115, so the input count would be too
        // small a buffer.
        const int room = swr_get_out_samples(converter.get(), count);
        if (room < 0) return false;
        // Nothing can come out, and an empty vector need not have storage to point the converter
        // at.
        if (room == 0) return true;
        std::vector<float> out(static_cast<std::size_t>(room) * (mono ? 1 : 2));
        // The output format is interleaved, so a single plane pointer is enough for either channel
        // count.
        auto* outData = reinterpret_cast<std::uint8_t*>(out.data());
        const int made = swr_convert(converter.get(), &outData, room, in, count);
        if (made < 0) return false;
        // Samples already handed out are removed before new ones are added, which keeps `ready`
        // from growing with the length of the track. `decodeMore` converts only when no frames are
        // left, so nothing has to be moved down.
        if (readyStart > 0) {
            ready.erase(ready.begin(), ready.begin() + static_cast<std::ptrdiff_t>(readyStart));
            readyStart = 0;
        }
        for (int i = 0; i < made; ++i) {
            if (mono) {
                ready.push_back(out[static_cast<std::size_t>(i)]);
                ready.push_back(out[static_cast<std::size_t>(i)]);
            } else {
                ready.push_back(out[2 * static_cast<std::size_t>(i)]);
                ready.push_back(out[2 * static_cast<std::size_t>(i) + 1]);
            }
        }
        return true;
    }

    // Decodes until some frames are ready or the stream ended; false on a failure.
    bool decodeMore() {
        // One decoded frame may yield no output while the resampler fills its delay, so the loop
        // goes on until frames appear. Returning true with none ready means the sound is over.
        while (readyFrames() == 0 && !converterDone) {
            const int received = avcodec_receive_frame(codec.get(), frame.get());
            if (received == 0) {
                // A damaged stream may change its samples' layout, format or rate midway; the
                // converter reads as many planes as it was made for.
                const bool changed = frame->format != inFormat || frame->sample_rate != inRate ||
                                     frame->ch_layout.nb_channels != inChannels;
                if (changed && !makeConverter(frame->ch_layout, frame->format, frame->sample_rate)) {
                    av_frame_unref(frame.get());
                    return false;
                }
                // `extended_data` and not `data`: planar sound has a plane per channel, and `data`
                // has room for only eight pointers while up to 64 channels are accepted. The frame
                // is released only afterwards, as the converter reads straight from its planes.
                const bool converted =
                    convert(const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
                av_frame_unref(frame.get());
                if (!converted) return false;
                continue;
            }
            if (received == AVERROR_EOF) {
                decoderDone = true;
                // A null input makes the resampler give up the tail it was holding; without it the
                // last few samples of the sound would be lost.
                if (!convert(nullptr, 0)) return false;
                converterDone = true;
                continue;
            }
            if (received != AVERROR(EAGAIN)) return false;
            if (demuxerDone) {
                // The null packet tells the decoder that no more input follows. It then returns
                // the frames it had kept back and finally `AVERROR_EOF`, which the branch above
                // handles.
                if (avcodec_send_packet(codec.get(), nullptr) < 0 && !decoderDone) return false;
                continue;
            }
            const int read = av_read_frame(input->context(), packet.get());
            if (read == AVERROR_EOF) {
                // Only noted here; the next turn asks the decoder again and, if it still wants
                // input, starts the draining.
                demuxerDone = true;
                continue;
            }
            if (read < 0) return false;
            if (packet->stream_index == stream) {
                const int sent = avcodec_send_packet(codec.get(), packet.get());
                // A damaged packet loses its own sound, not the rest of the track.
                if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) {
                    av_packet_unref(packet.get());
                    return false;
                }
            }
            // Packets of other streams come through here as well, and each must be released before
            // the next read reuses `packet`.
            av_packet_unref(packet.get());
        }
        return true;
    }

    // Gives fewer frames than asked only at the end of the sound, and 0 once nothing is left. With
    // 600 frames ready and 1000 wanted, it copies 600, decodes more and copies the other 400. A
    // failure gives none even when part of `output` was already filled.
    std::optional<std::int64_t> read(std::span<float> output) override {
        const std::size_t wanted = output.size() / 2;
        std::size_t given = 0;
        while (given < wanted) {
            if (readyFrames() == 0 && !decodeMore()) return std::nullopt;
            const std::size_t taken = std::min(wanted - given, readyFrames());
            // Decoding succeeded but added nothing, which happens only at the end.
            if (taken == 0) break;
            std::memcpy(output.data() + 2 * given, ready.data() + readyStart, taken * 2 * sizeof(float));
            readyStart += taken * 2;
            given += taken;
        }
        return static_cast<std::int64_t>(given);
    }

    bool seek(std::int64_t target) override {
        // From the start, decoding and dropping what comes before: exact for every container,
        // and a seek is rare (after the output device changed).
        if (av_seek_frame(input->context(), -1, 0, AVSEEK_FLAG_BACKWARD) < 0 &&
            avformat_seek_file(input->context(), -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BYTE) < 0) {
            return false;
        }
        // A drained decoder keeps answering `AVERROR_EOF` until it is flushed; flushing also drops
        // frames from the old position.
        avcodec_flush_buffers(codec.get());
        // The old resampler still holds samples from before the seek, which would otherwise be
        // heard at the new position.
        if (!makeConverter()) return false;
        ready.clear();
        readyStart = 0;
        // Left set, `converterDone` would make `decodeMore` return at once, and the sound would
        // seem to be over.
        demuxerDone = decoderDone = converterDone = false;
        // Room for 4096 stereo frames. A target of 10000 is reached by dropping 4096, 4096 and
        // then 1808; it counts frames at the output rate, because `read` does.
        std::vector<float> dropped(8192);
        while (target > 0) {
            const auto got = read(
                std::span<float>(dropped.data(), static_cast<std::size_t>(std::min<std::int64_t>(target, 4096) * 2)));
            if (!got) return false;
            // A target past the end is not a failure: the next `read` gives 0.
            if (*got == 0) break;
            target -= *got;
        }
        return true;
    }
};

// Walks the packets alone, so building a frame table costs no decoding and works for a track
// without a decoder.
class VideoSamples final : public WESceneVideoSamples {
public:
    std::unique_ptr<WESceneMemoryInput> input;
    int stream = -1;
    WESceneAVPacket packet{av_packet_alloc()};

    Read next(double& time) override {
        AVFormatContext* context = input->context();
        const int read = av_read_frame(context, packet.get());
        if (read == AVERROR_EOF) return Read::end;
        if (read < 0) return Read::failed;
        const bool counted = packet->stream_index == stream && packet->size >= 1 && packet->pts != AV_NOPTS_VALUE;
        // Read before the packet is released, since that resets its fields. `time` is left as it
        // was for anything not counted.
        if (counted) time = seconds(packet->pts, context->streams[stream]->time_base);
        av_packet_unref(packet.get());
        return counted ? Read::sample : Read::other;
    }

    std::optional<double> length() const override {
        const AVFormatContext* context = input->context();
        const AVStream* video = context->streams[stream];
        // The track counts in its own time base and the file in microseconds: 300300 ticks of
        // 1/30000 and 10010000 microseconds are both 10.01 seconds.
        if (video->duration != AV_NOPTS_VALUE && video->duration > 0) return seconds(video->duration, video->time_base);
        if (context->duration != AV_NOPTS_VALUE && context->duration > 0) {
            return static_cast<double>(context->duration) / AV_TIME_BASE;
        }
        return std::nullopt;
    }
};

// Decodes one video stream, scaling each frame straight into the caller's memory where the width
// allows it. `open` must succeed before other methods are used, as they reach into `input` and
// `stream`.
class VideoDecoder final : public WESceneVideoDecoder {
public:
    std::unique_ptr<WESceneMemoryInput> input;
    int stream = -1;
    WESceneAVCodec codec;
    WESceneAVPacket packet{av_packet_alloc()};
    WESceneAVFrame frame{av_frame_alloc()};
    std::unique_ptr<SwsContext, ScaleDeleter> scale;
    // Rows with room for the scaler to write past their end (see `convert`).
    std::vector<std::uint8_t> spare;
    bool demuxerDone = false;
    // Stays false for a track over the limits, for which `open` still returns true; `next` then
    // fails instead of using a codec that was never opened.
    bool opened = false;
    std::optional<std::string> failure;

    // False when no decoder can be made for the bytes' first video stream.
    bool open(const WESceneMediaBytes& data) {
        input = WESceneMemoryInput::open(data, WESceneMemoryInput::videoFormats, true);
        if (!input || !packet || !frame) return false;
        const AVCodec* decoder = nullptr;
        stream = av_find_best_stream(input->context(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (stream < 0 || !decoder) return false;
        codec.reset(avcodec_alloc_context3(decoder));
        if (!codec) return false;
        const AVCodecParameters* parameters = input->context()->streams[stream]->codecpar;
        if (avcodec_parameters_to_context(codec.get(), parameters) < 0) return false;
        // This and `max_pixels` must be set before `avcodec_open2`. One thread also avoids the
        // delay that decoding frames in parallel adds.
        codec->thread_count = 1;
        codec->max_pixels = WESceneVideo::maxPixels;
        // The codec would refuse to open a picture over `max_pixels`: the caller reads the
        // stated size first and gives the size message instead of a failed open.
        if (overLimits(parameters->width, parameters->height)) return true;
        opened = avcodec_open2(codec.get(), decoder, nullptr) >= 0;
        return opened;
    }

    // The sides are taken as 64-bit numbers so that the product cannot overflow: 65536 by 65536 is
    // already 2^32.
    static bool overLimits(std::int64_t width, std::int64_t height) {
        return width > WESceneVideo::maxSide || height > WESceneVideo::maxSide ||
               width * height > WESceneVideo::maxPixels;
    }

    std::array<std::int64_t, 2> declared() const override {
        const AVCodecParameters* parameters = input->context()->streams[stream]->codecpar;
        return {parameters->width, parameters->height};
    }

    // Moves the demuxer only: the codec is not flushed and `demuxerDone` is not cleared, so this
    // belongs before the first `next`. At zero or below there is nothing to do, because a newly
    // opened input is at its start.
    bool seek(double media) override {
        if (media <= 0) return true;
        const AVRational base = input->context()->streams[stream]->time_base;
        // Rounded down so the stamp is never after the wanted time: 0.05 seconds in a base of 1/24
        // is 1.2 ticks, which becomes 1.
        const auto stamp = static_cast<std::int64_t>(std::floor(media / av_q2d(base)));
        return av_seek_frame(input->context(), stream, stamp, AVSEEK_FLAG_BACKWARD) >= 0;
    }

    const std::optional<std::string>& error() const override { return failure; }

    std::optional<WESceneVideoPicture> next(const Target& target) override {
        if (!opened) return failed(AVERROR(EINVAL));
        while (true) {
            const int received = avcodec_receive_frame(codec.get(), frame.get());
            if (received == 0) {
                auto made = convert(target);
                av_frame_unref(frame.get());
                if (!made) return std::nullopt;
                return made;
            }
            // The plain end of the stream returns none without setting `failure`, which is how a
            // caller tells it from an error.
            if (received == AVERROR_EOF) return std::nullopt;
            if (received != AVERROR(EAGAIN)) return failed(received);
            if (demuxerDone) {
                const int sent = avcodec_send_packet(codec.get(), nullptr);
                if (sent < 0 && sent != AVERROR_EOF) return failed(sent);
                continue;
            }
            const int read = av_read_frame(input->context(), packet.get());
            if (read == AVERROR_EOF) {
                demuxerDone = true;
                continue;
            }
            if (read < 0) return failed(read);
            if (packet->stream_index == stream) {
                const int sent = avcodec_send_packet(codec.get(), packet.get());
                // A packet with damaged data is skipped and decoding goes on with the next one;
                // other errors end it.
                if (sent < 0 && sent != AVERROR_INVALIDDATA) {
                    av_packet_unref(packet.get());
                    return failed(sent);
                }
            }
            av_packet_unref(packet.get());
        }
    }

    // Returns none itself, so a caller can record the reason and leave in one statement. The text
    // stays until a later failure replaces it.
    std::optional<WESceneVideoPicture> failed(int code) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(code, text, sizeof text);
        failure = text;
        return std::nullopt;
    }

    // Into BGRA at the video's size (a frame of another size is scaled to it), written
    // where `target` says: no picture of our own is made, let alone cleared, per frame.
    std::optional<WESceneVideoPicture> convert(const Target& target) {
        if (frame->width <= 0 || frame->height <= 0) return failed(AVERROR_INVALIDDATA);
        // The first frame fixes the size when the caller set none; later frames of other sizes are
        // scaled to it.
        if (size[0] <= 0) size = {frame->width, frame->height};
        WESceneVideoPicture picture;
        // Without a presentation time libav's own estimate is used, and with neither the picture
        // counts as being at 0.
        const std::int64_t stamp = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
        picture.media = stamp == AV_NOPTS_VALUE ? 0 : seconds(stamp, input->context()->streams[stream]->time_base);
        // Left to the caller, which knows the limit's message; the frame is not drawn.
        if (overLimits(size[0], size[1])) return picture;
        const int width = static_cast<int>(size[0]);
        const int height = static_cast<int>(size[1]);
        // `sws_getCachedContext` either reuses the context it is given or frees it and makes
        // another, so ownership has to be released to it first.
        scale.reset(sws_getCachedContext(scale.release(), frame->width, frame->height,
                                         static_cast<AVPixelFormat>(frame->format), width, height, AV_PIX_FMT_BGRA,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!scale) return failed(AVERROR(EINVAL));
        // Asked for only now, so a frame that is over the limits or cannot be scaled never claims
        // a buffer. A 1920 by 1080 picture needs 8294400 bytes.
        const std::span<std::uint8_t> pixels = target();
        if (pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
            return failed(AVERROR(ENOMEM));
        // The scaler's vector code writes whole blocks of pixels, past the end of a row whose
        // width is not a multiple of the block: such a picture is scaled into rows with room to
        // spare and copied, so nothing past the target is ever written.
        const bool exactRows = width % 16 == 0;
        // Rounded up to 64 bytes with 64 more to spare: a width of 100 is 400 bytes, rounded to
        // 448, giving a stride of 512. A width of 1920 is a multiple of 16 and is written
        // directly.
        const int stride = exactRows ? width * 4 : (width * 4 + 63) / 64 * 64 + 64;
        // One row more than the picture has leaves room after the last row too. The vector is a
        // member so that its memory is reused from frame to frame.
        if (!exactRows) spare.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height + 1));
        std::uint8_t* planes[4] = {exactRows ? pixels.data() : spare.data(), nullptr, nullptr, nullptr};
        int strides[4] = {stride, 0, 0, 0};
        // The scaler returns the number of rows it wrote, so anything but the full height is a
        // failure.
        if (sws_scale(scale.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) != height) {
            return failed(AVERROR(EINVAL));
        }
        if (!exactRows) {
            const auto row = static_cast<std::size_t>(width) * 4;
            // Copied row by row because the target's rows follow each other without the padding
            // that `spare` has.
            for (int y = 0; y < height; ++y)
                std::memcpy(pixels.data() + row * static_cast<std::size_t>(y),
                            spare.data() + static_cast<std::size_t>(stride) * static_cast<std::size_t>(y), row);
        }
        picture.drawn = true;
        return picture;
    }
};

// What the codecs module's `vorlithWESceneCodecs` gives.
class LibavWESceneCodecs final : public WESceneCodecs {
public:
    std::unique_ptr<WESceneSoundDecoder> openSound(WESceneMediaBytes data, double sampleRate) const override {
        // Written as a negated range so that NaN, which fails both comparisons, is refused as
        // well.
        if (!(sampleRate >= 1 && sampleRate <= maxInputRate)) return nullptr;
        auto decoder = std::make_unique<SoundDecoder>();
        decoder->rate = sampleRate;
        decoder->input = WESceneMemoryInput::open(std::move(data), WESceneMemoryInput::audioFormats);
        if (!decoder->input) return nullptr;
        const AVCodec* codec = nullptr;
        decoder->stream = audioStream(decoder->input->context(), &codec);
        if (decoder->stream < 0 || !decoder->setUp(codec)) return nullptr;
        return decoder;
    }

    std::optional<double> soundDuration(const WESceneMediaBytes& data) const override {
        const auto input = WESceneMemoryInput::open(data, WESceneMemoryInput::audioFormats);
        if (!input) return std::nullopt;
        const AVCodec* codec = nullptr;
        const int stream = audioStream(input->context(), &codec);
        if (stream < 0) return std::nullopt;
        const AVStream* audio = input->context()->streams[stream];
        // NaN stands for no stated length and is caught by the check below. The file's length is
        // used only when the track states none; a track length of zero gives none.
        double seconds = NAN;
        if (audio->duration != AV_NOPTS_VALUE && audio->time_base.den > 0) {
            // Multiplied before dividing, so a whole number of samples gives its exact length.
            seconds = static_cast<double>(audio->duration) * audio->time_base.num / audio->time_base.den;
        } else if (input->context()->duration != AV_NOPTS_VALUE) {
            seconds = static_cast<double>(input->context()->duration) / AV_TIME_BASE;
        }
        if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
        return seconds;
    }

    std::unique_ptr<WESceneVideoSamples> openVideoSamples(const WESceneMediaBytes& data) const override {
        auto samples = std::make_unique<VideoSamples>();
        samples->input = WESceneMemoryInput::open(data, WESceneMemoryInput::videoFormats, true);
        if (!samples->input) throw WESceneError("can't read the video");
        // No decoder is asked for, so a track that can't be decoded is still found and its samples
        // can be read.
        samples->stream = av_find_best_stream(samples->input->context(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (samples->stream < 0) throw WESceneError("can't read the video track");
        if (!samples->packet) throw WESceneError("can't read the video");
        return samples;
    }

    std::unique_ptr<WESceneVideoDecoder> openVideo(const WESceneMediaBytes& data) const override {
        auto decoder = std::make_unique<VideoDecoder>();
        if (!decoder->open(data)) return nullptr;
        return decoder;
    }
};

}  // namespace

}  // namespace vorlith

// C linkage keeps the symbol's name plain; it must match the string in `weSceneCodecsEntry`, by
// which the module's entry is looked up. Each call returns the same object, which the caller must
// not delete.
extern "C" const vorlith::WESceneCodecs* vorlithWESceneCodecs() {
    static const vorlith::LibavWESceneCodecs codecs;
    return &codecs;
}
