#pragma once

#include "platform/audio/AudioBuffer.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace vorlith::platform {

// The newest frames of a captured stereo stream. The capture thread appends every cycle's
// buffers; the main thread reads the newest frames at its own pace. The lock is held only
// to copy, never to allocate: both rings have their full size from the start.
class AudioRingBuffer {
public:
    static constexpr std::size_t kCapacity = 8192;

    AudioRingBuffer();
    AudioRingBuffer(const AudioRingBuffer&) = delete;
    AudioRingBuffer& operator=(const AudioRingBuffer&) = delete;

    // Appends the frames of one capture cycle. Two one-channel buffers are the left and the
    // right channel; otherwise the first buffer is interleaved, its channel 0 going left
    // and its channel 1 right (channel 0 to both when it has one). Buffers without data,
    // without channels or shorter than one frame append nothing.
    void write(std::span<const AudioBuffer> buffers);

    // When frames arrived since `mark`: fills `left` and `right` (of equal length, at most
    // the capacity) with the newest frames, zeros where fewer were ever written, moves
    // `mark` to the frames written so far and returns true. Otherwise returns false and
    // touches nothing.
    bool readLatest(std::span<float> left, std::span<float> right, std::int64_t& mark);

    std::int64_t framesWritten() const;

private:
    void append(const float* left, const float* right, std::size_t stride, std::size_t frames);

    mutable std::mutex lock_;
    std::vector<float> left_;
    std::vector<float> right_;
    std::int64_t writeIndex_ = 0;
    std::int64_t framesWritten_ = 0;
};

}  // namespace vorlith::platform
