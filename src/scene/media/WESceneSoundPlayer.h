#pragma once

#include "scene/media/WESceneSound.h"

#include <memory>
#include <vector>

namespace vorlith {

namespace platform {
class SoundOutput;
}

class WESceneSoundQueue;

// Plays the sounds of one live scene: each sound is a voice of the mixer, fed quarter-second
// chunks decoded from memory about a second ahead of what is heard. The output runs only
// while something is audible, and after the output device changed the voices go on from
// about where they were heard. All state lives on the player's own serial queue; the public
// operations return at once and take effect there in the order they were called.
class WESceneSoundPlayer {
public:
    static constexpr double chunkSeconds = 0.25;
    static constexpr double aheadSeconds = 1.0;
    static constexpr int maxOpeningsPerFeed = 8;
    static constexpr double defaultRate = 48000;

    // With the session's sound server and a queue thread of its own.
    explicit WESceneSoundPlayer(std::vector<WESceneSound> sounds);
    WESceneSoundPlayer(std::vector<WESceneSound> sounds, std::unique_ptr<platform::SoundOutput> output,
                       std::shared_ptr<WESceneSoundQueue> queue);
    // Stops, then lets the queue finish what was posted.
    ~WESceneSoundPlayer();
    WESceneSoundPlayer(const WESceneSoundPlayer&) = delete;
    WESceneSoundPlayer& operator=(const WESceneSoundPlayer&) = delete;

    // One state per sound, in the sounds' order; extra states or voices are left alone.
    void apply(std::vector<WESceneSound::State> states);
    void setScenePlaying(bool playing);
    void setOutput(float volume, bool muted);
    // For good: later requests are ignored.
    void stop();

private:
    struct Core;
    std::shared_ptr<WESceneSoundQueue> queue_;
    std::shared_ptr<Core> core_;
};

}  // namespace vorlith
