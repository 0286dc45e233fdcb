#pragma once

#include <cstdint>
#include <optional>

namespace vorlith {

// A time as a count of ticks of `timescale` per second, so that frame times such as
// 1/30 s add up exactly over any number of loops. Invalid times stand for a timing entry
// that has no value.
struct MediaTime {
    std::int64_t value = 0;
    std::int32_t timescale = 0;  // 0: invalid

    static MediaTime zero() { return {0, 1}; }
    static MediaTime seconds(double seconds, std::int32_t timescale);
    bool isValid() const { return timescale > 0; }
    double seconds() const { return isValid() ? static_cast<double>(value) / timescale : 0; }

    // Sums and comparisons of valid times, at the finer of the two time scales (their least
    // common multiple while it fits, else nanoseconds).
    friend MediaTime operator+(MediaTime left, MediaTime right);
    friend bool operator<(MediaTime left, MediaTime right);
    friend bool operator==(MediaTime left, MediaTime right);
};

// The time shift of one pass through a looping video: each pass's frames are moved on by
// where the previous pass ended, so the presentation times keep rising across the seam.
struct VideoLoopTimeline {
    struct Timing {
        MediaTime duration;
        MediaTime presentation;
        MediaTime decode;
    };

    // The length a frame without a positive duration of its own is taken to last.
    MediaTime fallbackDuration{1, 30};
    MediaTime offset = MediaTime::zero();
    // The latest end (presentation time + frame length) of any frame shifted so far.
    MediaTime end = MediaTime::zero();

    // The timing moved into the loop's time; advances `end`.
    Timing shift(Timing timing);
    // The next pass starts where the latest frame ended.
    void beginNextPass() { offset = end; }
    // Where in the file to restart for loop time `time`: (time − offset) modulo the
    // duration, at time scale 600; zero for an invalid time or duration. A time before the
    // pass began wraps back into the previous pass rather than counting as its start.
    MediaTime position(MediaTime time, MediaTime duration) const;
};

}  // namespace vorlith
