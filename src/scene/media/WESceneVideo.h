#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

namespace platform::gpu {
class CommandBuffer;
class Device;
class Texture;
}  // namespace platform::gpu

// A video texture: the bytes of a video file from the scene, decoded on demand into
// textures that follow the scene's clock. A table of every frame's time is built up front
// from the compressed samples; frames are decoded one at a time as they come due, reading
// forward and seeking for jumps back or far ahead, with a second decoder made ready at the
// start shortly before a loop wraps. Draws and the engine compare videos by identity.
//
// One thread at a time: the load makes it, then the render thread plays it.
struct WESceneVideo {
    static constexpr std::uint64_t maxBytes = 536870912;
    static constexpr std::int64_t maxSide = 4096;
    static constexpr std::int64_t maxPixels = 9437184;
    static constexpr std::size_t maxFrames = 100000;
    static constexpr double maxFramesPerSecond = 240;
    static constexpr double scanSeconds = 5;
    static constexpr std::int64_t timescale = 600000;
    static constexpr std::int64_t maxReadAhead = 120;
    static constexpr double loopLead = 0.5;
    static constexpr double dueSlack = 0.000001;

    // A video without frames that never changes: what a stand-in decoder gives.
    WESceneVideo();
    // Throws `WESceneError` (messages as in the failure table of the frame table and
    // decoder), or `WESceneCancelled` when `shouldContinue` answers false during the scan.
    WESceneVideo(std::vector<std::uint8_t> data, std::string name, std::shared_ptr<platform::gpu::Device> device,
                 std::function<bool()> shouldContinue);
    ~WESceneVideo();
    WESceneVideo(const WESceneVideo&) = delete;
    WESceneVideo& operator=(const WESceneVideo&) = delete;

    std::string name;
    std::array<std::int64_t, 2> size{0, 0};  // pixels of the first frame
    std::vector<double> times;               // seconds on the track's timeline, ascending
    double duration = 0;                     // one pass; above the last entry of `times`
    std::int64_t index = 0;                  // the frame shown
    std::optional<std::string> failure;      // once set, the first frame stays for good
    std::int64_t decoded = 0;                // frames decoded so far
    std::shared_ptr<platform::gpu::Texture> firstFrame;

    // The frame shown now.
    std::shared_ptr<platform::gpu::Texture> current() const;
    // The frame for a time on the video's clock, wrapped or clamped into one pass.
    std::int64_t frame(double at, bool loop) const;
    // Makes frame `i` current, decoding as needed; true when a different texture is current.
    bool show(std::int64_t i);
    // Keeps the current texture alive until the GPU finished `commandBuffer`.
    void retain(platform::gpu::CommandBuffer& commandBuffer) const;

private:
    struct Reader;
    struct Frame;
    struct FramePool;

    void restart(std::int64_t i);
    void fail(const std::string& message);
    std::unique_ptr<Reader> startReader(double fromMedia) const;

    std::shared_ptr<const std::vector<std::uint8_t>> data_;
    std::shared_ptr<platform::gpu::Device> device_;
    std::shared_ptr<FramePool> pool_;
    std::vector<double> mediaTimes_;  // the stored time of each entry of `times`
    std::shared_ptr<platform::gpu::Texture> current_;
    std::unique_ptr<Reader> reader_;
    std::unique_ptr<Frame> pending_;
    std::unique_ptr<Reader> nextReader_;
};

}  // namespace vorlith
