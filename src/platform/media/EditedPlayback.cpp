#include "platform/media/EditedPlayback.h"

#include <algorithm>
#include <cmath>

namespace vorlith::platform {

namespace {

std::int64_t signedNanosecondsOf(double seconds) { return static_cast<std::int64_t>(std::llround(seconds * 1e9)); }

}  // namespace

EditedPlayback::EditedPlayback(std::vector<VideoEditList::Segment> edits, double timelineLength)
    : edits_(std::move(edits)), timelineLength_(timelineLength) {}

EditedPlayback::Seek EditedPlayback::seekTo(double seconds) const {
    // Compared in nanoseconds, as the pipeline counts: a stretch's end summed in seconds may
    // come out a hair after the next one's start, and a seek there would ask for the empty
    // rest of the stretch before.
    std::size_t edit = 0;
    while (edit + 1 < edits_.size() &&
           signedNanosecondsOf(edits_[edit].targetStart + edits_[edit].targetDuration) <= signedNanosecondsOf(seconds))
        ++edit;
    const VideoEditList::Segment& stretch = edits_[edit];
    return {.edit = edit,
            .from = stretch.sourceStart + std::max(0.0, seconds - stretch.targetStart),
            .to = stretch.sourceStart + stretch.sourceDuration,
            .origin = -signedNanosecondsOf(seconds)};
}

EditedPlayback::Seek EditedPlayback::after(const Seek& finished) const {
    std::size_t edit = finished.edit + 1;
    std::int64_t origin = finished.origin;
    if (edit >= edits_.size()) {
        edit = 0;
        origin += signedNanosecondsOf(timelineLength_);
    }
    const VideoEditList::Segment& stretch = edits_[edit];
    return {.edit = edit,
            .from = stretch.sourceStart,
            .to = stretch.sourceStart + stretch.sourceDuration,
            .origin = origin};
}

void EditedPlayback::sent(std::uint32_t seqnum, const Seek& seek) {
    last_ = seek;
    lastSeqnum_ = seqnum;
    seeks_[seqnum] = seek;
    if (seeks_.size() > rememberedSeeks) seeks_.erase(seeks_.begin());
}

std::optional<EditedPlayback::Seek> EditedPlayback::next(std::uint32_t seqnum) const {
    if (!lastSeqnum_ || *lastSeqnum_ != seqnum) return std::nullopt;
    return after(last_);
}

EditedPlayback::Placement EditedPlayback::place(std::uint32_t seqnum, std::uint64_t start) const {
    const auto found = seeks_.find(seqnum);
    const Seek& seek = found != seeks_.end() ? found->second : last_;
    const VideoEditList::Segment& stretch = edits_[seek.edit];
    // The segment starts where the seek asked; on the timeline that is this far into the stretch.
    const double into = std::max(0.0, static_cast<double>(start) / 1e9 - stretch.sourceStart);
    const std::int64_t timeline = signedNanosecondsOf(stretch.targetStart + into);
    return {.base = static_cast<std::uint64_t>(std::max<std::int64_t>(seek.origin + timeline, 0)),
            .time = static_cast<std::uint64_t>(std::max<std::int64_t>(timeline, 0))};
}

}  // namespace vorlith::platform
