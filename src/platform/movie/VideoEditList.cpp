/*
 * Walks the nested boxes of an MP4 file, turns the first video track's edit list into segments in
 * seconds, and collects the byte patches that would hide every track's list. One entry takes the
 * whole file in memory; the other seeks from one top-level box to the next and loads only the
 * movie box. Both end in `readMovie`, which needs to know where its bytes lie in the file so that
 * patch offsets come out right. Boxes are views into the caller's buffer, so that buffer must
 * outlive them. Damaged input ends a walk early and gives a shorter or empty result.
 */
#include "platform/movie/VideoEditList.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <string_view>

namespace vorlith::platform {

namespace {

// A bounded big-endian reader over one box's payload.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // `at_` never passes the end, so the subtraction cannot wrap, whereas `at_ + count` could
    // overflow for a huge count.
    bool has(std::size_t count) const { return bytes_.size() - at_ >= count; }
    std::size_t left() const { return bytes_.size() - at_; }
    // Folds big-endian bytes into a number: 00 00 02 58 gives 600. A short read gives 0, moves to
    // the end and sets `failed_` for good, so a caller can take several fields and check once.
    std::uint64_t take(std::size_t count) {
        if (!has(count)) {
            failed_ = true;
            at_ = bytes_.size();
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes_[at_ + i];
        at_ += count;
        return value;
    }
    void skip(std::size_t count) {
        if (!has(count)) {
            failed_ = true;
            at_ = bytes_.size();
        } else {
            at_ += count;
        }
    }
    std::span<const std::uint8_t> rest() const { return bytes_.subspan(at_); }
    // Unlike `skip`, stops at the end without marking a failure.
    void advance(std::size_t count) { at_ += std::min(count, left()); }
    bool failed() const { return failed_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

struct Box {
    std::string_view type;
    std::span<const std::uint8_t> payload;
    // Where the four bytes of the type lie.
    const std::uint8_t* typeBytes = nullptr;
};

// The boxes directly inside `bytes`, in order; a box that overruns its parent ends the list.
std::vector<Box> boxes(std::span<const std::uint8_t> bytes) {
    std::vector<Box> found;
    Cursor cursor(bytes);
    while (cursor.left() >= 8) {
        const std::span<const std::uint8_t> start = cursor.rest();
        std::uint64_t size = cursor.take(4);
        const std::string_view type(reinterpret_cast<const char*>(start.data() + 4), 4);
        cursor.skip(4);
        std::uint64_t header = 8;
        // A size of 1 means that the real size follows the type in 64 bits; a size of 0 means that
        // the box runs to the end of its parent.
        if (size == 1) {
            if (!cursor.has(8)) break;
            size = cursor.take(8);
            header = 16;
        } else if (size == 0) {
            size = start.size();
        }
        // The size counts the header too, so it is compared with `start`, which begins at the
        // box's first byte. A size of 4 with a header of 8 would make `size - header` wrap.
        if (size < header || size > start.size()) break;
        found.push_back({type, start.subspan(header, size - header), start.data() + 4});
        cursor.advance(size - header);
    }
    return found;
}

// The first match wins. The pointer goes into `list`, so the list must be kept in a variable for
// as long as the result is used.
const Box* child(const std::vector<Box>& list, std::string_view type) {
    for (const Box& box : list) {
        if (box.type == type) return &box;
    }
    return nullptr;
}

struct TimeScale {
    std::uint32_t scale = 0;
    std::uint64_t duration = 0;
    // Where the duration lies in the box's payload, and its width.
    std::size_t durationAt = 0;
    std::size_t durationSize = 0;
};

// mvhd and mdhd share their start: version, flags, two dates, the scale, the duration.
std::optional<TimeScale> timeScale(const Box& box) {
    Cursor cursor(box.payload);
    const auto version = cursor.take(1);
    cursor.skip(3);
    TimeScale found;
    if (version == 1) {
        cursor.skip(16);
        found.scale = static_cast<std::uint32_t>(cursor.take(4));
        // Version and flags take 4 bytes, two 8-byte dates 16 and the scale 4, which puts the
        // duration at 24.
        found.durationAt = 24;
        found.durationSize = 8;
    } else {
        cursor.skip(8);
        found.scale = static_cast<std::uint32_t>(cursor.take(4));
        // With 4-byte dates the sum is 4 + 8 + 4 = 16.
        found.durationAt = 16;
        found.durationSize = 4;
    }
    found.duration = cursor.take(found.durationSize);
    // Callers divide by the scale, so a zero is refused here.
    if (cursor.failed() || found.scale == 0) return std::nullopt;
    return found;
}

// The media length of a track in seconds, when its media header states one.
std::optional<double> mediaSeconds(const std::vector<Box>& trackBoxes) {
    const Box* media = child(trackBoxes, "mdia");
    if (!media) return std::nullopt;
    const auto mediaBoxes = boxes(media->payload);
    const Box* header = child(mediaBoxes, "mdhd");
    const auto scale = header ? timeScale(*header) : std::nullopt;
    if (!scale) return std::nullopt;
    return static_cast<double>(scale->duration) / scale->scale;
}

bool isVideo(const std::vector<Box>& media) {
    const Box* handler = child(media, "hdlr");
    if (!handler || handler->payload.size() < 12) return false;
    // The handler type follows 4 bytes of version and flags and 4 more bytes, hence the offset 8
    // and the minimum of 12.
    return std::string_view(reinterpret_cast<const char*>(handler->payload.data() + 8), 4) == "vide";
}

// Reads the movie box's payload `movie`; `base` is where the offsets count from.
VideoEditList readMovie(std::span<const std::uint8_t> movie, const std::uint8_t* base, std::uint64_t baseOffset) {
    VideoEditList edits;
    const auto movieBoxes = boxes(movie);
    const Box* movieHeader = child(movieBoxes, "mvhd");
    const auto movieScale = movieHeader ? timeScale(*movieHeader) : std::nullopt;
    // Turns a pointer into the buffer into a file offset. With a movie payload that starts at file
    // offset 1008, a type 20 bytes into it lies at 1028.
    const auto offsetOf = [&](const std::uint8_t* at) { return baseOffset + static_cast<std::uint64_t>(at - base); };
    bool videoRead = false;
    double longestMedia = 0;
    // The loop goes on after the video track is read, because the patches and the longest media
    // concern every track.
    for (const Box& track : movieBoxes) {
        if (track.type != "trak") continue;
        const auto trackBoxes = boxes(track.payload);
        const Box* editBox = child(trackBoxes, "edts");
        // Only the type changes and the size stays, so nothing else in the file moves.
        if (editBox) edits.hidingPatches.push_back({offsetOf(editBox->typeBytes), {'f', 'r', 'e', 'e'}});
        if (const auto seconds = mediaSeconds(trackBoxes)) longestMedia = std::max(longestMedia, *seconds);
        if (videoRead) continue;
        const Box* media = child(trackBoxes, "mdia");
        if (!media) continue;
        const auto mediaBoxes = boxes(media->payload);
        if (!isVideo(mediaBoxes)) continue;
        // Set before the header is checked: if the first video track is unreadable, a later one
        // does not stand in for it.
        videoRead = true;
        const Box* mediaHeader = child(mediaBoxes, "mdhd");
        const auto mediaScale = mediaHeader ? timeScale(*mediaHeader) : std::nullopt;
        if (!mediaScale) continue;
        edits.mediaDuration = static_cast<double>(mediaScale->duration) / mediaScale->scale;

        const auto editBoxes = editBox ? boxes(editBox->payload) : std::vector<Box>{};
        const Box* list = child(editBoxes, "elst");
        if (!list || !movieScale) continue;
        Cursor cursor(list->payload);
        const auto version = cursor.take(1);
        cursor.skip(3);
        const std::uint64_t count = cursor.take(4);
        std::vector<VideoEditList::Segment> segments;
        double timeline = 0;
        // The count comes from the file, so the cap bounds the work whatever it claims.
        for (std::uint64_t i = 0; i < count && i < VideoEditList::maxSegments; ++i) {
            const std::uint64_t length = cursor.take(version == 1 ? 8 : 4);
            std::int64_t start = 0;
            if (version == 1) {
                start = static_cast<std::int64_t>(cursor.take(8));
            } else {
                // The detour through 32 signed bits keeps the mark of an empty edit: FFFFFFFF
                // becomes -1, not 4294967295.
                start = static_cast<std::int32_t>(static_cast<std::uint32_t>(cursor.take(4)));
            }
            const auto rateWhole = static_cast<std::int16_t>(static_cast<std::uint16_t>(cursor.take(2)));
            const auto rateFraction = static_cast<std::uint16_t>(cursor.take(2));
            // An entry cut short is dropped; the whole ones before it stay.
            if (cursor.failed()) break;
            // Lengths count in the movie's scale but starts in the media's. At a movie scale of
            // 600, a length of 300 is 0.5 s.
            const double targetDuration = static_cast<double>(length) / movieScale->scale;
            // The rate is 16.16 fixed point: 1 and 32768 give 1.5, so 2 s of timeline use up 3 s
            // of media.
            const double rate = rateWhole + rateFraction / 65536.0;
            if (start >= 0 && targetDuration > 0) {
                segments.push_back(
                    {static_cast<double>(start) / mediaScale->scale, targetDuration * rate, timeline, targetDuration});
            }
            // Empty edits give no segment but still push back what follows them.
            timeline += targetDuration;
        }
        edits.timelineLength = std::isfinite(timeline) ? timeline : 0;
        edits.segments = std::move(segments);
    }
    if (movieScale && longestMedia > 0) {
        // Rounded up so that the end of the media is not cut off: 2.001 s at scale 600 is 1200.6
        // ticks, written as 1201.
        const double ticks = std::ceil(longestMedia * movieScale->scale);
        // The cap keeps the value within the field's width and the conversion from double in
        // range.
        const double largest = movieScale->durationSize == 8 ? 9.0e18 : 4294967295.0;
        auto value = static_cast<std::uint64_t>(std::min(ticks, largest));
        std::vector<std::uint8_t> bytes(movieScale->durationSize);
        // Filled from the last byte backwards to give big-endian order: 1201 in four bytes is 00
        // 00 04 B1.
        for (std::size_t i = bytes.size(); i-- > 0; value >>= 8) bytes[i] = static_cast<std::uint8_t>(value & 0xFF);
        edits.hidingPatches.push_back({offsetOf(movieHeader->payload.data() + movieScale->durationAt), bytes});
    }
    return edits;
}

}  // namespace

VideoEditList VideoEditList::read(std::span<const std::uint8_t> file) {
    const auto top = boxes(file);
    const Box* movie = child(top, "moov");
    if (!movie) return {};
    return readMovie(movie->payload, file.data(), 0);
}

VideoEditList VideoEditList::readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    // A failed `tellg` gives -1, which becomes 0, so the loop below does not run.
    const auto end = static_cast<std::uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
    std::uint64_t at = 0;
    while (end - at >= 8) {
        in.seekg(static_cast<std::streamoff>(at));
        std::array<std::uint8_t, 16> header{};
        if (!in.read(reinterpret_cast<char*>(header.data()), 8)) return {};
        std::uint64_t size = 0;
        for (int i = 0; i < 4; ++i) size = (size << 8) | header[static_cast<std::size_t>(i)];
        std::uint64_t headerSize = 8;
        if (size == 1) {
            if (end - at < 16 || !in.read(reinterpret_cast<char*>(header.data() + 8), 8)) return {};
            size = 0;
            for (int i = 8; i < 16; ++i) size = (size << 8) | header[static_cast<std::size_t>(i)];
            headerSize = 16;
        } else if (size == 0) {
            size = end - at;
        }
        // Past this check `at + size` cannot pass `end` and each step moves at least 8 bytes, so
        // the loop ends.
        if (size < headerSize || size > end - at) return {};
        if (std::string_view(reinterpret_cast<const char*>(header.data() + 4), 4) == "moov") {
            // Checked before the buffer is allocated, since the size is only the file's claim.
            if (size - headerSize > maxMovieBoxBytes) return {};
            std::vector<std::uint8_t> movie(size - headerSize);
            in.seekg(static_cast<std::streamoff>(at + headerSize));
            if (!in.read(reinterpret_cast<char*>(movie.data()), static_cast<std::streamsize>(movie.size()))) return {};
            // The result holds numbers and copied bytes, so nothing points into `movie` once it is
            // gone.
            return readMovie(movie, movie.data(), at + headerSize);
        }
        at += size;
    }
    return {};
}

bool VideoEditList::needsOwnPlayback() const {
    if (!segments || segments->empty()) return false;
    for (const Segment& segment : *segments)
        if (std::abs(segment.sourceDuration - segment.targetDuration) > 1e-6) return false;
    // One segment from timeline 0 needs nothing special, even if it starts at media time 0.4; one
    // that starts at timeline 0.5 does.
    return segments->size() > 1 || segments->front().targetStart > 0;
}

}  // namespace vorlith::platform
