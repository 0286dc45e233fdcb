#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
}

namespace vorlith {

// A libavformat input reading only from bytes in memory. Only the named demuxers may read
// it, and no demuxer may follow a reference out of the bytes (no protocols, no external
// data references), so a file cannot make the reader open anything else.
class WESceneMemoryInput {
public:
    using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

    // Demuxers for the sound files scenes carry and for video textures.
    static constexpr const char* audioFormats =
        "wav,mp3,ogg,flac,aiff,caf,mov,mp4,m4a,3gp,3g2,mj2,aac,w64,matroska,webm";
    static constexpr const char* videoFormats = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm";

    // None when no allowed demuxer recognises the bytes or its header cannot be read. With
    // `storedTimes` an MP4's edit list is not applied: packets carry their media times.
    static std::unique_ptr<WESceneMemoryInput> open(Bytes data, const char* formats, bool storedTimes = false);
    ~WESceneMemoryInput();
    WESceneMemoryInput(const WESceneMemoryInput&) = delete;
    WESceneMemoryInput& operator=(const WESceneMemoryInput&) = delete;

    AVFormatContext* context() const { return context_; }

private:
    struct Source;
    WESceneMemoryInput() = default;

    std::unique_ptr<Source> source_;
    AVFormatContext* context_ = nullptr;
};

// Owners of the libav objects the scene's decoders hold.
struct WESceneAVCodecDeleter {
    void operator()(AVCodecContext* context) const;
};
struct WESceneAVPacketDeleter {
    void operator()(AVPacket* packet) const;
};
struct WESceneAVFrameDeleter {
    void operator()(AVFrame* frame) const;
};
using WESceneAVCodec = std::unique_ptr<AVCodecContext, WESceneAVCodecDeleter>;
using WESceneAVPacket = std::unique_ptr<AVPacket, WESceneAVPacketDeleter>;
using WESceneAVFrame = std::unique_ptr<AVFrame, WESceneAVFrameDeleter>;

}  // namespace vorlith
