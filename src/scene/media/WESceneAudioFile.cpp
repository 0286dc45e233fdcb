#include "scene/media/WESceneAudioFile.h"

#include "scene/media/WESceneMemoryInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vorlith {

namespace {

// Beyond these a file is not a sound a scene could mean; they also bound what the
// converter allocates.
constexpr int maxInputRate = 768000;
constexpr int maxInputChannels = 64;

struct SwrDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

// The audio stream a scene would hear, with a decoder this build has; -1 when none.
int audioStream(AVFormatContext* context, const AVCodec** codec) {
    const int stream = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, codec, 0);
    if (stream < 0 || !*codec) return -1;
    const AVCodecParameters* parameters = context->streams[stream]->codecpar;
    if (parameters->sample_rate <= 0 || parameters->sample_rate > maxInputRate) return -1;
    if (parameters->ch_layout.nb_channels <= 0 || parameters->ch_layout.nb_channels > maxInputChannels) return -1;
    return stream;
}

}  // namespace

struct WESceneAudioFile::Decoder {
    std::unique_ptr<WESceneMemoryInput> input;
    int stream = -1;
    WESceneAVCodec codec;
    std::unique_ptr<SwrContext, SwrDeleter> converter;
    WESceneAVPacket packet{av_packet_alloc()};
    WESceneAVFrame frame{av_frame_alloc()};
    bool mono = false;
    double rate = 48000;
    // Converted frames not handed out yet, interleaved stereo.
    std::vector<float> ready;
    std::size_t readyStart = 0;
    bool demuxerDone = false;
    bool decoderDone = false;
    bool converterDone = false;

    bool setUp(const AVCodec* decoder) {
        codec.reset(avcodec_alloc_context3(decoder));
        if (!codec || !packet || !frame) return false;
        if (avcodec_parameters_to_context(codec.get(), input->context()->streams[stream]->codecpar) < 0) return false;
        if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return false;
        return makeConverter();
    }

    bool makeConverter() {
        AVChannelLayout inLayout{};
        if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_default(&inLayout, codec->ch_layout.nb_channels);
        } else if (av_channel_layout_copy(&inLayout, &codec->ch_layout) < 0) {
            return false;
        }
        mono = inLayout.nb_channels == 1;
        // Mono is converted as mono and doubled here: the converter's own upmix would put
        // the channel on both sides 3 dB down.
        AVChannelLayout outLayout{};
        av_channel_layout_default(&outLayout, mono ? 1 : 2);
        SwrContext* made = nullptr;
        const int result = swr_alloc_set_opts2(&made, &outLayout, AV_SAMPLE_FMT_FLT, static_cast<int>(rate), &inLayout,
                                               codec->sample_fmt, codec->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        converter.reset(made);
        return result >= 0 && swr_init(converter.get()) >= 0;
    }

    std::size_t readyFrames() const { return (ready.size() - readyStart) / 2; }

    // Appends converted samples; false when the converter failed.
    bool convert(const std::uint8_t** in, int count) {
        const int room = swr_get_out_samples(converter.get(), count);
        if (room < 0) return false;
        if (room == 0) return true;
        std::vector<float> out(static_cast<std::size_t>(room) * (mono ? 1 : 2));
        auto* outData = reinterpret_cast<std::uint8_t*>(out.data());
        const int made = swr_convert(converter.get(), &outData, room, in, count);
        if (made < 0) return false;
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
        while (readyFrames() == 0 && !converterDone) {
            const int received = avcodec_receive_frame(codec.get(), frame.get());
            if (received == 0) {
                const bool converted =
                    convert(const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
                av_frame_unref(frame.get());
                if (!converted) return false;
                continue;
            }
            if (received == AVERROR_EOF) {
                decoderDone = true;
                if (!convert(nullptr, 0)) return false;
                converterDone = true;
                continue;
            }
            if (received != AVERROR(EAGAIN)) return false;
            if (demuxerDone) {
                if (avcodec_send_packet(codec.get(), nullptr) < 0 && !decoderDone) return false;
                continue;
            }
            const int read = av_read_frame(input->context(), packet.get());
            if (read == AVERROR_EOF) {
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
            av_packet_unref(packet.get());
        }
        return true;
    }
};

std::unique_ptr<WESceneAudioFile> WESceneAudioFile::open(Bytes data, double sampleRate) {
    if (!(sampleRate >= 1 && sampleRate <= maxInputRate)) return nullptr;
    auto decoder = std::make_unique<Decoder>();
    decoder->rate = sampleRate;
    decoder->input = WESceneMemoryInput::open(std::move(data), WESceneMemoryInput::audioFormats);
    if (!decoder->input) return nullptr;
    const AVCodec* codec = nullptr;
    decoder->stream = audioStream(decoder->input->context(), &codec);
    if (decoder->stream < 0 || !decoder->setUp(codec)) return nullptr;
    return std::unique_ptr<WESceneAudioFile>(new WESceneAudioFile(std::move(decoder)));
}

std::optional<double> WESceneAudioFile::estimatedDuration(const Bytes& data) {
    const auto input = WESceneMemoryInput::open(data, WESceneMemoryInput::audioFormats);
    if (!input) return std::nullopt;
    const AVCodec* codec = nullptr;
    const int stream = audioStream(input->context(), &codec);
    if (stream < 0) return std::nullopt;
    const AVStream* audio = input->context()->streams[stream];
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

WESceneAudioFile::WESceneAudioFile(std::unique_ptr<Decoder> decoder) : decoder_(std::move(decoder)) {}

WESceneAudioFile::~WESceneAudioFile() = default;

std::optional<std::int64_t> WESceneAudioFile::read(std::span<float> output) {
    Decoder& d = *decoder_;
    const std::size_t wanted = output.size() / 2;
    std::size_t given = 0;
    while (given < wanted) {
        if (d.readyFrames() == 0 && !d.decodeMore()) return std::nullopt;
        const std::size_t taken = std::min(wanted - given, d.readyFrames());
        if (taken == 0) break;
        std::memcpy(output.data() + 2 * given, d.ready.data() + d.readyStart, taken * 2 * sizeof(float));
        d.readyStart += taken * 2;
        given += taken;
    }
    return static_cast<std::int64_t>(given);
}

bool WESceneAudioFile::seek(std::int64_t frame) {
    // From the start, decoding and dropping what comes before: exact for every container,
    // and a seek is rare (after the output device changed).
    Decoder& d = *decoder_;
    if (av_seek_frame(d.input->context(), -1, 0, AVSEEK_FLAG_BACKWARD) < 0 &&
        avformat_seek_file(d.input->context(), -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BYTE) < 0) {
        return false;
    }
    avcodec_flush_buffers(d.codec.get());
    if (!d.makeConverter()) return false;
    d.ready.clear();
    d.readyStart = 0;
    d.demuxerDone = d.decoderDone = d.converterDone = false;
    std::vector<float> dropped(8192);
    while (frame > 0) {
        const auto got =
            read(std::span<float>(dropped.data(), static_cast<std::size_t>(std::min<std::int64_t>(frame, 4096) * 2)));
        if (!got) return false;
        if (*got == 0) break;
        frame -= *got;
    }
    return true;
}

}  // namespace vorlith
