/*
 * Splits captured audio into separate left and right rings and hands out the latest window. write
 * works out where each side's samples start and how far apart they lie, append copies them in
 * under the lock, and readLatest copies them out under the same lock. The write position wraps,
 * while the frame count keeps growing and is what a reader's mark is compared with.
 */
#include "platform/audio/AudioRingBuffer.h"

#include <algorithm>
#include <cassert>

namespace vorlith::platform {

AudioRingBuffer::AudioRingBuffer() : left_(kCapacity, 0.0f), right_(kCapacity, 0.0f) {}

void AudioRingBuffer::write(std::span<const AudioBuffer> buffers) {
    if (buffers.empty()) return;
    const AudioBuffer& first = buffers[0];
    if (first.numberChannels == 0 || first.data == nullptr) return;
    const auto* samples = static_cast<const float*>(first.data);
    constexpr std::size_t sampleBytes = sizeof(float);

    if (first.numberChannels == 1 && buffers.size() >= 2 && buffers[1].data != nullptr) {
        std::size_t frames = std::min(first.dataByteSize, buffers[1].dataByteSize) / sampleBytes;
        append(samples, static_cast<const float*>(buffers[1].data), 1, frames);
        return;
    }
    const std::size_t channels = first.numberChannels;
    const std::size_t frameBytes = sampleBytes * channels;
    const std::size_t frames = first.dataByteSize < frameBytes ? 0 : first.dataByteSize / frameBytes;
    // The right side starts at offset min(channels, 2) - 1: 1 for six channels, but 0 for mono, so
    // that both sides then read the same samples.
    append(samples, samples + (std::min<std::size_t>(channels, 2) - 1), channels, frames);
}

void AudioRingBuffer::append(const float* left, const float* right, std::size_t stride, std::size_t frames) {
    if (frames == 0) return;
    // Only the newest capacity-many frames can survive, so older ones are not copied at all.
    const std::size_t skipped = frames > kCapacity ? frames - kCapacity : 0;
    std::lock_guard guard(lock_);
    // The index moves on as if the skipped frames had been stored: 10,000 frames from index 0
    // start at slot 1808, and the 8192 copies wrap back to 1808.
    std::size_t index = static_cast<std::size_t>((writeIndex_ + static_cast<std::int64_t>(skipped)) % kCapacity);
    for (std::size_t i = skipped; i < frames; ++i) {
        left_[index] = left[i * stride];
        right_[index] = right[i * stride];
        index = index + 1 == kCapacity ? 0 : index + 1;
    }
    writeIndex_ = static_cast<std::int64_t>(index);
    framesWritten_ += static_cast<std::int64_t>(frames);
}

bool AudioRingBuffer::readLatest(std::span<float> left, std::span<float> right, std::int64_t& mark) {
    assert(left.size() == right.size() && left.size() <= kCapacity);
    std::lock_guard guard(lock_);
    if (framesWritten_ == mark) return false;
    mark = framesWritten_;
    const std::size_t count = left.size();
    // Adding the capacity first keeps the unsigned subtraction from going below zero: write index
    // 2 and count 4 give 8190, whose slot still holds its initial zero if only two frames were
    // written.
    const std::size_t start = (static_cast<std::size_t>(writeIndex_) + kCapacity - count) % kCapacity;
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t slot = (start + j) % kCapacity;
        left[j] = left_[slot];
        right[j] = right_[slot];
    }
    return true;
}

std::int64_t AudioRingBuffer::framesWritten() const {
    std::lock_guard guard(lock_);
    return framesWritten_;
}

}  // namespace vorlith::platform
