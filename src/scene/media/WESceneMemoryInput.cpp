/*
 * Lets libavformat demux a file held in memory. open() wraps the bytes in a Source, hands
 * libavformat read and seek callbacks over it, then opens the container and probes its streams.
 * The Source must outlive the format context, which reads through it until it is closed. Small
 * deleters at the end let smart pointers own the codec, packet and frame objects.
 */
#include "scene/media/WESceneMemoryInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace vorlith {

// The state behind the callbacks: shared bytes and a read position. libavformat keeps a raw
// pointer to it, so it lives on the heap at a fixed address.
struct WESceneMemoryInput::Source {
    Bytes data;
    std::int64_t position = 0;
    AVIOContext* io = nullptr;

    ~Source() {
        if (io) {
            // libavformat may have replaced the buffer it was given, so the one freed is the one
            // the context holds now. Freeing the context does not free it.
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    std::int64_t size() const { return static_cast<std::int64_t>(data->size()); }

    static int read(void* opaque, std::uint8_t* buffer, int count) {
        auto* source = static_cast<Source*>(opaque);
        if (source->position < 0) return AVERROR(EINVAL);
        // The end is reported as AVERROR_EOF, since a read callback must not return 0 for it.
        if (source->position >= source->size()) return AVERROR_EOF;
        const std::int64_t taken = std::min<std::int64_t>(count, source->size() - source->position);
        std::memcpy(buffer, source->data->data() + source->position, static_cast<std::size_t>(taken));
        source->position += taken;
        return static_cast<int>(taken);
    }

    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* source = static_cast<Source*>(opaque);
        // AVSEEK_FORCE is a flag mixed into whence and has no meaning for memory. AVSEEK_SIZE asks
        // for the length and must leave the position alone.
        whence &= ~AVSEEK_FORCE;
        if (whence == AVSEEK_SIZE) return source->size();
        std::int64_t base = 0;
        if (whence == SEEK_CUR) {
            base = source->position;
        } else if (whence == SEEK_END) {
            base = source->size();
        } else if (whence != SEEK_SET) {
            return AVERROR(EINVAL);
        }
        // Refuses targets below zero or past the 64-bit range before adding. With 100 bytes,
        // SEEK_END and -101 fails, while -100 lands on 0. A target past the end is accepted, and
        // the next read reports the end.
        if (offset > INT64_MAX - base || offset < -base) return AVERROR(EINVAL);
        source->position = base + offset;
        return source->position;
    }
};

std::unique_ptr<WESceneMemoryInput> WESceneMemoryInput::open(Bytes data, const char* formats, bool storedTimes) {
    // Damaged scene files are expected and reported by their callers; libav's own
    // complaints on standard error would only repeat them.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    if (!data || data->empty()) return nullptr;
    std::unique_ptr<WESceneMemoryInput> input(new WESceneMemoryInput);
    input->source_ = std::make_unique<Source>();
    input->source_->data = std::move(data);
    constexpr int bufferSize = 65536;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(bufferSize));
    if (!buffer) return nullptr;
    input->source_->io =
        avio_alloc_context(buffer, bufferSize, 0, input->source_.get(), &Source::read, nullptr, &Source::seek);
    if (!input->source_->io) {
        // No context took over the buffer, so it has to be freed here.
        av_free(buffer);
        return nullptr;
    }
    AVFormatContext* context = avformat_alloc_context();
    if (!context) return nullptr;
    context->pb = input->source_->io;
    // Marks the I/O context as the caller's, so closing the input leaves it for Source to free.
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", formats, 0);
    av_dict_set(&options, "protocol_whitelist", "", 0);
    av_dict_set(&options, "enable_drefs", "0", 0);
    if (storedTimes) av_dict_set(&options, "ignore_editlist", "1", 0);
    const int opened = avformat_open_input(&context, nullptr, nullptr, &options);
    // Options the chosen demuxer did not use are still in the dictionary, so it is freed whether
    // or not the open succeeded.
    av_dict_free(&options);
    if (opened < 0) return nullptr;  // the context is freed by the failed open
    // Stored before probing, so that if probing fails the destructor closes the context.
    input->context_ = context;
    if (avformat_find_stream_info(context, nullptr) < 0) return nullptr;
    return input;
}

WESceneMemoryInput::~WESceneMemoryInput() {
    // Runs before source_ is destroyed, so the I/O context is still valid while the input closes.
    if (context_) avformat_close_input(&context_);
}

// The libav free functions take the address of a pointer and null it; here that is only the
// parameter's copy.
void WESceneAVCodecDeleter::operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
void WESceneAVPacketDeleter::operator()(AVPacket* packet) const { av_packet_free(&packet); }
void WESceneAVFrameDeleter::operator()(AVFrame* frame) const { av_frame_free(&frame); }

}  // namespace vorlith
