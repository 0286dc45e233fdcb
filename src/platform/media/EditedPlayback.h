#pragma once

#include "platform/movie/VideoEditList.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace vorlith::platform {

// What a player decides when it plays a file's edit list itself, stretch by stretch: the
// demuxer sees the track as stored, and each stretch is a seek of its own in media time
// whose segment the player places on the running timeline where the list puts it. Plain
// bookkeeping without a pipeline, so that which frame is due when, and which stretch a seek
// lands in, can be worked out and checked on data; the player keeps one under its lock.
class EditedPlayback {
public:
    // One seek of the demuxer: a stretch played from `from` to its end, in media seconds.
    struct Seek {
        std::size_t edit = 0;
        double from = 0;
        double to = 0;
        // The running time of the start of the pass the stretch belongs to, in nanoseconds;
        // below 0 when the pass began before the flush that started running time again.
        std::int64_t origin = 0;
        friend bool operator==(const Seek&, const Seek&) = default;
    };

    // Where a segment goes: its running time at its start (`base`) and its place on the
    // track's timeline (`time`), both in nanoseconds.
    struct Placement {
        std::uint64_t base = 0;
        std::uint64_t time = 0;
        friend bool operator==(const Placement&, const Placement&) = default;
    };

    // `edits` are the list's non-empty stretches in timeline order, none of them scaled.
    EditedPlayback(std::vector<VideoEditList::Segment> edits, double timelineLength);

    bool empty() const { return edits_.empty(); }
    double timelineLength() const { return timelineLength_; }

    // The seek that shows the timeline from `seconds` on, with running time starting again
    // at 0 there: into the stretch that shows `seconds`, or from the start of the next one
    // when `seconds` falls in a gap (which then lasts as long on the running timeline).
    Seek seekTo(double seconds) const;
    // The stretch after `finished`, from its start; the first one of the next pass after
    // the last.
    Seek after(const Seek& finished) const;

    // The seek with sequence number `seqnum` was sent to the demuxer: it is the one playing
    // now, and the segments that carry its number are placed by it.
    void sent(std::uint32_t seqnum, const Seek& seek);
    // The demuxer finished the stretch of the seek `seqnum`: the seek of the stretch after
    // it, or nothing when a later seek was sent since (a flushing seek of the person's
    // overtook it, and the stretch after the finished one is not what plays next).
    std::optional<Seek> next(std::uint32_t seqnum) const;
    // Where a segment that the seek `seqnum` brought and that starts at `start` nanoseconds of
    // media goes; an unknown number is placed by the last seek sent.
    Placement place(std::uint32_t seqnum, std::uint64_t start) const;

private:
    // Seeks remembered for the segments they bring; the oldest go first.
    static constexpr std::size_t rememberedSeeks = 8;

    std::vector<VideoEditList::Segment> edits_;
    double timelineLength_ = 0;
    std::map<std::uint32_t, Seek> seeks_;
    std::optional<std::uint32_t> lastSeqnum_;
    Seek last_;
};

}  // namespace vorlith::platform
