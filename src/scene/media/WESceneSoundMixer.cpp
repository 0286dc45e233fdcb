/*
 * Adds the scheduled buffers of several voices into one stereo block. Feeding appends buffers to a
 * voice; rendering mixes the part of each that overlaps the block, moves the voice's time on and
 * drops what has been heard. Voices and gain are shared between threads, so each method takes the
 * lock before touching them.
 */
#include "scene/media/WESceneSoundMixer.h"

#include <algorithm>

namespace vorlith {

// The node is an index into the voices; nothing removes a voice, so it stays valid.
WESceneSoundMixer::Node WESceneSoundMixer::addNode() {
    std::lock_guard guard(lock_);
    voices_.emplace_back();
    return voices_.size() - 1;
}

void WESceneSoundMixer::setVolume(Node node, float volume) {
    std::lock_guard guard(lock_);
    voices_.at(node).volume = volume;
}

void WESceneSoundMixer::setOutputVolume(float volume) {
    std::lock_guard guard(lock_);
    gain_ = volume;
}

void WESceneSoundMixer::play(Node node) {
    std::lock_guard guard(lock_);
    Voice& voice = voices_.at(node);
    voice.playing = true;
    voice.started = true;
}

void WESceneSoundMixer::pause(Node node) {
    std::lock_guard guard(lock_);
    voices_.at(node).playing = false;
}

void WESceneSoundMixer::stop(Node node) {
    std::lock_guard guard(lock_);
    Voice& voice = voices_.at(node);
    // The player sets the volume just before it restarts a voice, so the reset must keep it.
    const float volume = voice.volume;
    voice = Voice();
    voice.volume = volume;
}

bool WESceneSoundMixer::isPlaying(Node node) const {
    std::lock_guard guard(lock_);
    return voices_.at(node).playing;
}

std::int64_t WESceneSoundMixer::schedule(Node node, std::vector<float> frames, std::optional<std::int64_t> at) {
    std::lock_guard guard(lock_);
    Voice& voice = voices_.at(node);
    Buffer buffer;
    // Without a time the buffer can't land in the past: with the queue ending at 2000 and the
    // timeline at 3000, it starts at 3000.
    buffer.start = at ? *at : std::max(voice.queuedEnd, voice.time);
    buffer.frames = std::move(frames);
    voice.queuedEnd = std::max(voice.queuedEnd, buffer.end());
    const std::int64_t start = buffer.start;
    voice.buffers.push_back(std::move(buffer));
    return start;
}

std::optional<std::int64_t> WESceneSoundMixer::playerTime(Node node) const {
    std::lock_guard guard(lock_);
    const Voice& voice = voices_.at(node);
    if (!voice.started) return std::nullopt;
    return voice.time;
}

void WESceneSoundMixer::render(std::span<float> frames) {
    std::fill(frames.begin(), frames.end(), 0.0f);
    const auto count = static_cast<std::int64_t>(frames.size() / 2);
    std::lock_guard guard(lock_);
    for (Voice& voice : voices_) {
        if (!voice.playing) continue;
        const std::int64_t from = voice.time;
        const std::int64_t to = from + count;
        for (const Buffer& buffer : voice.buffers) {
            // The overlap on the timeline: for a block from 1000 to 1500 and a buffer at 1200, the
            // first 200 output frames get nothing from it.
            const std::int64_t first = std::max(from, buffer.start);
            const std::int64_t last = std::min(to, buffer.end());
            for (std::int64_t t = first; t < last; ++t) {
                const auto in = static_cast<std::size_t>(2 * (t - buffer.start));
                const auto out = static_cast<std::size_t>(2 * (t - from));
                frames[out] += buffer.frames[in] * voice.volume;
                frames[out + 1] += buffer.frames[in + 1] * voice.volume;
            }
        }
        // Time moves on even with nothing scheduled, which is what turns a gap into silence.
        voice.time = to;
        while (!voice.buffers.empty() && voice.buffers.front().end() <= voice.time) voice.buffers.pop_front();
    }
    if (gain_ != 1.0f) {
        for (float& sample : frames) sample *= gain_;
    }
}

}  // namespace vorlith
