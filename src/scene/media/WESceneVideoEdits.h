#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorlith {

// The edit list of an MP4 (ISO base media or QuickTime) file's first video track, read
// from the file's boxes: how stretches of the track's media time are laid out on the
// track's timeline. The decoder reads media times as they are stored, so the video's frame
// table maps them itself.
struct WESceneVideoEdits {
    // One stretch of the timeline, in seconds.
    struct Segment {
        double sourceStart = 0;  // media time
        double sourceDuration = 0;
        double targetStart = 0;  // track time
        double targetDuration = 0;
        friend bool operator==(const Segment&, const Segment&) = default;

        bool holds(double media) const { return media >= sourceStart && media < sourceStart + sourceDuration; }
        double map(double media) const {
            return sourceDuration > 0 ? targetStart + (media - sourceStart) * targetDuration / sourceDuration
                                      : targetStart;
        }
    };

    static constexpr std::size_t maxSegments = 64;

    // The non-empty segments in timeline order, at most `maxSegments` walked; none when the
    // bytes hold no readable video track with an edit list (the track then plays as stored).
    std::optional<std::vector<Segment>> segments;
    // The video track's media length in seconds, when stated.
    std::optional<double> mediaDuration;

    // Never fails: what cannot be read reads as absent.
    static WESceneVideoEdits read(std::span<const std::uint8_t> file);
};

}  // namespace vorlith
