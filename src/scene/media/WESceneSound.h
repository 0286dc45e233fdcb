#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorlith {

struct WESceneGraph;
struct WESceneValues;
class WESceneFiles;

// A sound object of a scene after reading: its playable files, already in memory, and how
// they follow one another.
struct WESceneSound {
    enum class Mode { loop, random, single };
    enum class Playback : int { stopped = 0, playing = 1, paused = 2 };

    struct Track {
        std::string path;
        std::shared_ptr<const std::vector<std::uint8_t>> data;
        double duration = 0;  // estimated, at least `shortestTrack`
    };

    struct State {
        Playback playback = Playback::stopped;
        std::int64_t starts = 0;  // a change restarts the sound
        float volume = 1;
        bool shows = false;
        friend bool operator==(const State&, const State&) = default;

        bool audible() const { return playback == Playback::playing && shows && volume > 0; }
    };

    static constexpr std::size_t maxSounds = 32;
    static constexpr std::size_t maxTracks = 256;
    static constexpr double shortestTrack = 0.05;
    static constexpr double longestGap = 3600;

    std::int64_t object = 0;
    std::string name;
    std::vector<Track> tracks;
    Mode mode = Mode::loop;
    std::pair<double, double> gaps{1.0, 5.0};  // lower ≤ upper, both within 0…3600
    bool startsSilent = false;

    static std::optional<Mode> modeFrom(std::string_view text);

    // One sound per sound object of the graph with usable files, with notes on what is
    // left out. Never fails.
    static std::pair<std::vector<WESceneSound>, std::vector<std::string>> sounds(const WESceneGraph& graph,
                                                                                 WESceneFiles& files,
                                                                                 const WESceneValues& values);
};

// SplitMix64: the scene's deterministic randomness.
struct WESceneRandom {
    std::uint64_t state = 0;

    std::uint64_t next();
    // An index below `count` (which must not be 0).
    std::uint64_t below(std::uint64_t count) { return next() % count; }
    // A fraction in [0, 1) from the top 24 bits of a draw.
    static float fraction(std::uint64_t draw);
};

// Which track of a sound plays next and the silence before it.
struct WESceneSoundOrder {
    struct Next {
        std::int64_t track = 0;
        double pause = 0;
        friend bool operator==(const Next&, const Next&) = default;
    };

    WESceneSound::Mode mode = WESceneSound::Mode::loop;
    std::int64_t count = 0;
    std::pair<double, double> gaps{0, 0};
    WESceneRandom random;
    std::optional<std::int64_t> last;

    // The seed of a sound's order: the same scene plays its random sounds in the same order
    // every time it starts.
    static std::uint64_t seed(std::int64_t object, std::size_t position);

    // Nothing once a single-mode order has played every track, or for no tracks.
    std::optional<Next> next();
};

}  // namespace vorlith
