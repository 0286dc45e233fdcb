/*
 * Adds and compares tick-based times and uses them to lay repeated passes through a video end to
 * end. Each `shift` moves a frame by `offset` and may push `end` forward. `beginNextPass` then
 * copies `end` into `offset`, so it belongs after a pass's last frame and before the next pass's
 * first. `position` uses the same `offset` to turn loop time back into a place in the file.
 */
#include "extension/VideoLoopTimeline.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace vorlith {
namespace {

constexpr std::int32_t nanoseconds = 1'000'000'000;

std::int32_t commonScale(MediaTime left, MediaTime right) {
    // Computed in 64 bits because the least common multiple of two 32-bit scales may not fit in
    // 32; 30 and 600 give 600.
    const auto scale = std::lcm(static_cast<std::int64_t>(left.timescale), static_cast<std::int64_t>(right.timescale));
    return scale <= std::numeric_limits<std::int32_t>::max() ? static_cast<std::int32_t>(scale) : nanoseconds;
}

std::int64_t ticks(MediaTime time, std::int32_t scale) {
    if (time.timescale == scale) return time.value;
    // Whole-number path: 1/30 at scale 600 becomes 1 * 20 ticks. Only the nanosecond fallback can
    // reach the rounding below, as a least common multiple divides evenly by both scales.
    if (scale % time.timescale == 0) return time.value * (scale / time.timescale);
    return std::llround(time.seconds() * scale);
}

}  // namespace

MediaTime MediaTime::seconds(double seconds, std::int32_t timescale) {
    if (!std::isfinite(seconds) || timescale <= 0) return {};
    return {std::llround(seconds * timescale), timescale};
}

MediaTime operator+(MediaTime left, MediaTime right) {
    if (!left.isValid() || !right.isValid()) return {};
    const auto scale = commonScale(left, right);
    return {ticks(left, scale) + ticks(right, scale), scale};
}

bool operator<(MediaTime left, MediaTime right) {
    const auto scale = commonScale(left, right);
    return ticks(left, scale) < ticks(right, scale);
}

bool operator==(MediaTime left, MediaTime right) {
    if (left.isValid() != right.isValid()) return false;
    if (!left.isValid()) return true;
    const auto scale = commonScale(left, right);
    return ticks(left, scale) == ticks(right, scale);
}

VideoLoopTimeline::Timing VideoLoopTimeline::shift(Timing timing) {
    if (timing.presentation.isValid()) {
        timing.presentation = timing.presentation + offset;
        const bool ownLength = timing.duration.isValid() && MediaTime::zero() < timing.duration;
        const auto frameEnd = timing.presentation + (ownLength ? timing.duration : fallbackDuration);
        // Frames can come out of presentation order, so `end` never moves back: a frame ending at
        // 9 s after one ending at 10 s leaves it alone.
        if (!(frameEnd < end)) end = frameEnd;
    }
    if (timing.decode.isValid()) timing.decode = timing.decode + offset;
    return timing;
}

MediaTime VideoLoopTimeline::position(MediaTime time, MediaTime duration) const {
    if (!time.isValid() || !duration.isValid() || !(MediaTime::zero() < duration)) return MediaTime::zero();
    const double length = duration.seconds();
    // With an offset of 20 s and a length of 10 s, time 25 gives 5, while 19.5 gives -0.5 and then
    // 9.5.
    double into = std::fmod(time.seconds() - offset.seconds(), length);
    // fmod keeps the dividend's sign: a time just before this pass began (a recovery right
    // after the seam) belongs near the end of the previous pass, not at the start.
    if (into < 0) into += length;
    return MediaTime::seconds(std::max(0.0, into), 600);
}

}  // namespace vorlith
