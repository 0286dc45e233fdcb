#pragma once

#include <filesystem>
#include <functional>

namespace vorlith::platform {

// Answers whether this system can play a file as a video: it must hold a video stream (not
// a still picture) for which a decoder is installed. Blocking: call it off the main thread.
class MediaInspector {
public:
    virtual ~MediaInspector() = default;
    // False on every failure: unreadable, not media, no video stream, no decoder.
    virtual bool isPlayableVideo(const std::filesystem::path& file) = 0;
};

// GStreamer's discoverer reads the file's streams; the decoder registry decides.
class GstMediaInspector final : public MediaInspector {
public:
    bool isPlayableVideo(const std::filesystem::path& file) override;
    // Whether a video decoder for these caps (such as "video/x-av1") is installed.
    static bool canDecodeVideo(const char* caps);
};

// Answers from a function the test provides, and counts the questions.
class FakeMediaInspector final : public MediaInspector {
public:
    explicit FakeMediaInspector(std::function<bool(const std::filesystem::path&)> answer)
        : answer_(std::move(answer)) {}
    bool isPlayableVideo(const std::filesystem::path& file) override {
        ++questions;
        return answer_(file);
    }
    int questions = 0;

private:
    std::function<bool(const std::filesystem::path&)> answer_;
};

}  // namespace vorlith::platform
