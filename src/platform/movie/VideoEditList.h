#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace vorlith::platform {

// The edit list of an MP4 (ISO base media or QuickTime) file's first video track, read
// from the file's boxes: how stretches of the track's media time are laid out on the
// track's timeline.
struct VideoEditList {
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
    // The largest movie box read from a file; a bigger one reads as no edit list.
    static constexpr std::uint64_t maxMovieBoxBytes = 64u << 20;

    // The non-empty segments in timeline order, at most `maxSegments` walked; none when the
    // bytes hold no readable video track with an edit list (the track then plays as stored).
    std::optional<std::vector<Segment>> segments;
    // The video track's media length in seconds, when stated.
    std::optional<double> mediaDuration;
    // The length of the timeline the list lays out, empty edits included, in seconds.
    double timelineLength = 0;
    // Bytes to write over the file's (for `read`, over the bytes given) so that a reader
    // sees every track's media as stored: each track's edit box turns into free space, and
    // the movie's duration becomes that of its longest media, which the edit list may have
    // cut short.
    struct Patch {
        std::uint64_t offset = 0;
        std::vector<std::uint8_t> bytes;
        friend bool operator==(const Patch&, const Patch&) = default;
    };
    std::vector<Patch> hidingPatches;

    // Never fails: what cannot be read reads as absent.
    static VideoEditList read(std::span<const std::uint8_t> file);
    // The same from a file, of which only the box headers at the top level and the movie
    // box are read.
    static VideoEditList readFile(const std::filesystem::path& file);

    // The list asks for more than a demuxer playing the track from one point does (several
    // stretches, or one that starts later than the timeline: an empty edit before it), and
    // every stretch plays at rate 1, so that each can be played by a seek of its own.
    bool needsOwnPlayback() const;
};

}  // namespace vorlith::platform
