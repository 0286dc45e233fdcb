#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace vorlith {

// The scene sound player's mixer: one node per voice, each with its own timeline of
// scheduled buffers, summed at the nodes' volumes and the output gain. Nodes are fed from
// the player's queue and rendered on the output's thread; one short lock keeps the two
// apart, and the render never waits for decoding.
//
// A node's timeline counts the frames it has rendered while playing: 0 after a stop,
// standing still while paused. A buffer scheduled at a time plays when the timeline gets
// there (silence before it); one without a time plays after what was scheduled before.
class WESceneSoundMixer {
public:
    using Node = std::size_t;

    Node addNode();
    void setVolume(Node node, float volume);
    void setOutputVolume(float volume);

    void play(Node node);
    // Keeps the node's position and its scheduled buffers.
    void pause(Node node);
    // Back to 0, and every scheduled buffer dropped.
    void stop(Node node);
    bool isPlaying(Node node) const;

    // Interleaved stereo frames; `at` is a time on the node's timeline. Returns the time
    // the buffer starts at.
    std::int64_t schedule(Node node, std::vector<float> frames, std::optional<std::int64_t> at = std::nullopt);
    // Where the node's timeline stands; none until it first played after a stop.
    std::optional<std::int64_t> playerTime(Node node) const;

    // Fills `frames` (interleaved stereo) with the mix and moves the playing nodes on.
    void render(std::span<float> frames);

private:
    struct Buffer {
        std::int64_t start = 0;
        std::vector<float> frames;
        std::int64_t end() const { return start + static_cast<std::int64_t>(frames.size() / 2); }
    };
    struct Voice {
        float volume = 1;
        bool playing = false;
        bool started = false;
        std::int64_t time = 0;
        std::int64_t queuedEnd = 0;
        std::deque<Buffer> buffers;
    };

    mutable std::mutex lock_;
    std::vector<Voice> voices_;
    float gain_ = 1;
};

}  // namespace vorlith
