/*
 * Makes test videos by running ffmpeg, and tells from a pixel's colour which frame it came from.
 * makeGreyVideo writes the frame number into the luma, and greyIndex undoes that after decoding
 * and colour conversion. setVideoEdits works on a finished MP4 without ffmpeg: it splits the file
 * into nested boxes, changes durations and the edit list, and joins the boxes again with fresh
 * sizes.
 */
#include "testing/GreyVideos.h"

#include <spawn.h>
#include <sys/wait.h>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace vorlith::testing {

// The argv pointers lead into the strings of `arguments`, which therefore has to stay unchanged
// until the spawn; a null pointer ends the list. The call blocks until ffmpeg exits.
bool runFFmpeg(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    // A missing program shows up, depending on the system, as an error here or as exit status 127
    // below; both give false.
    if (posix_spawnp(&child, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool makeGreyVideo(const std::filesystem::path& file, const GreyVideo& video) {
    const std::string size = std::to_string(video.width) + "x" + std::to_string(video.height);
    const std::string seconds = std::to_string(video.seconds);
    // N is the frame number: frame 0 gets luma 16, frame 1 gets 23 and frame 10 gets 86. Chroma of
    // 128 means no colour.
    std::string filter = "geq=lum='16+7*N':cb=128:cr=128";
    // Drawn after the grey, so the lower half of the unturned picture still carries the frame
    // number.
    if (video.rotated) filter += ",drawbox=x=0:y=0:w=iw:h=ih/2:color=white:t=fill";
    // setpts counts in time base units, hence the division by TB. The quotes keep commas inside
    // the expression from ending the filter.
    if (!video.frameTimes.empty()) filter += ",setpts='(" + video.frameTimes + ")/TB'";
    std::vector<std::string> arguments = {
        "ffmpeg", "-v",    "error", "-y",
        "-f",     "lavfi", "-i",    "color=black:s=" + size + ":r=" + video.frameRate + ":d=" + seconds};
    if (video.withAudio) {
        arguments.insert(arguments.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + seconds});
    }
    // A quantizer of 0 makes x264 lossless, which keeps the luma steps exact. A keyframe comes at
    // least every ten frames.
    arguments.insert(arguments.end(),
                     {"-vf", filter, "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p", "-g", "10"});
    // Without B-frames the stored order is the presentation order.
    if (!video.reordered) arguments.insert(arguments.end(), {"-bf", "0"});
    // Passthrough keeps the times that setpts gave; a constant rate would repeat or drop frames to
    // fill its grid.
    if (!video.frameTimes.empty()) arguments.insert(arguments.end(), {"-fps_mode", "passthrough"});
    if (video.withAudio) arguments.insert(arguments.end(), {"-c:a", "aac", "-shortest"});
    // An encode drops the rotation tag; a copy of the streams keeps it.
    const std::filesystem::path encoded = video.rotated ? std::filesystem::path(file.string() + ".unturned.mp4") : file;
    // ffmpeg applies options to the file named after them, so the output comes last.
    arguments.push_back(encoded.string());
    if (!runFFmpeg(std::move(arguments))) return false;
    if (video.rotated) {
        const bool turned = runFFmpeg({"ffmpeg", "-v", "error", "-y", "-i", encoded.string(), "-c", "copy",
                                       "-metadata:s:v:0", "rotate=90", file.string()});
        // Removed before the outcome is checked, so a failed turn leaves no intermediate file
        // behind.
        std::filesystem::remove(encoded);
        if (!turned) return false;
    }
    return std::filesystem::exists(file);
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// MP4 numbers have their highest byte first: 00 00 01 02 reads as 258.
std::uint64_t readBig(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[at + i];
    return value;
}

// Overwrites bytes that must already exist and drops the high bits that do not fit in `count`
// bytes; appendBig makes the room first.
void writeBig(Bytes& bytes, std::size_t at, std::uint64_t value, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * (count - 1 - i)));
}

void appendBig(Bytes& bytes, std::uint64_t value, std::size_t count) {
    bytes.resize(bytes.size() + count);
    writeBig(bytes, bytes.size() - count, value, count);
}

// The payload excludes the eight bytes of size and type. joinBoxes works the size out again, so a
// payload may grow or shrink freely.
struct RawBox {
    std::string type;
    Bytes payload;
};

// The boxes directly inside `bytes` (32-bit sizes only); nothing when one overruns.
std::optional<std::vector<RawBox>> splitBoxes(std::span<const std::uint8_t> bytes) {
    std::vector<RawBox> found;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 8) return std::nullopt;
        const auto size = static_cast<std::size_t>(readBig(bytes, at, 4));
        // The size includes its own eight header bytes. The special values 0 (up to the end of the
        // file) and 1 (a 64-bit size follows) are below 8 and so are refused too.
        if (size < 8 || size > bytes.size() - at) return std::nullopt;
        found.push_back({std::string(reinterpret_cast<const char*>(bytes.data() + at + 4), 4),
                         Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at + size))});
        at += size;
    }
    return found;
}

Bytes joinBoxes(const std::vector<RawBox>& list) {
    Bytes bytes;
    for (const RawBox& box : list) {
        appendBig(bytes, box.payload.size() + 8, 4);
        bytes.insert(bytes.end(), box.type.begin(), box.type.end());
        bytes.insert(bytes.end(), box.payload.begin(), box.payload.end());
    }
    return bytes;
}

// mvhd and mdhd: the time scale, then the duration, after version, flags and two dates.
std::uint64_t scaleOf(const Bytes& header) { return readBig(header, header[0] == 1 ? 20 : 12, 4); }
// Version 1 stores each date in eight bytes instead of four. The scale thus sits at 4 + 16 = 20
// with the duration at 24, against 12 and 16 in version 0.
void setHeaderDuration(Bytes& header, std::uint64_t duration) {
    if (header[0] == 1)
        writeBig(header, 24, duration, 8);
    else
        writeBig(header, 16, duration, 4);
}
// tkhd: the duration after version, flags, two dates, the track ID and a reserved word.
void setTrackDuration(Bytes& header, std::uint64_t duration) {
    if (header[0] == 1)
        writeBig(header, 28, duration, 8);
    else
        writeBig(header, 20, duration, 4);
}

// The pointer leads into `list` and must not be used once boxes are inserted or erased there.
RawBox* findBox(std::vector<RawBox>& list, std::string_view type) {
    for (RawBox& box : list)
        if (box.type == type) return &box;
    return nullptr;
}

}  // namespace

bool setVideoEdits(const std::filesystem::path& file, const std::vector<VideoEdit>& edits) {
    std::ifstream in(file, std::ios::binary);
    const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto top = splitBoxes(bytes);
    // The movie box holds the samples' offsets in the file. While it comes last, it can change
    // size without moving the media data; ahead of that data, the offsets would go wrong.
    if (!top || top->empty() || top->back().type != "moov") return false;
    auto movie = splitBoxes(top->back().payload);
    if (!movie) return false;
    RawBox* movieHeader = findBox(*movie, "mvhd");
    if (!movieHeader) return false;
    const std::uint64_t movieScale = scaleOf(movieHeader->payload);
    std::uint64_t total = 0;
    // Each edit is rounded on its own, as in the list written below, so the total equals the sum
    // of its entries. On a scale of 1000, edits of 0.5 and 1.25 seconds give 500 + 1250 = 1750.
    for (const VideoEdit& edit : edits) total += static_cast<std::uint64_t>(std::llround(edit.duration * movieScale));
    setHeaderDuration(movieHeader->payload, total);
    bool changed = false;
    for (RawBox& track : *movie) {
        if (track.type != "trak" || changed) continue;
        auto trackBoxes = splitBoxes(track.payload);
        if (!trackBoxes) return false;
        RawBox* media = findBox(*trackBoxes, "mdia");
        RawBox* trackHeader = findBox(*trackBoxes, "tkhd");
        if (!media || !trackHeader) continue;
        auto mediaBoxes = splitBoxes(media->payload);
        RawBox* handler = mediaBoxes ? findBox(*mediaBoxes, "hdlr") : nullptr;
        RawBox* mediaHeader = mediaBoxes ? findBox(*mediaBoxes, "mdhd") : nullptr;
        // The handler type follows version, flags and one more four-byte field, hence offset 8 and
        // at least 12 bytes.
        if (!handler || !mediaHeader || handler->payload.size() < 12 ||
            std::string_view(reinterpret_cast<const char*>(handler->payload.data() + 8), 4) != "vide")
            continue;
        const std::uint64_t mediaScale = scaleOf(mediaHeader->payload);
        // A track header counts in the movie's scale, so it takes the same total. The media header
        // stays as it is, since the media itself does not change.
        setTrackDuration(trackHeader->payload, total);
        // elst, version 0: the count, then per entry its length on the movie's scale, its
        // start in the media's (-1: empty) and the rate 1.0 in 16.16.
        Bytes list{0, 0, 0, 0};
        appendBig(list, edits.size(), 4);
        for (const VideoEdit& edit : edits) {
            appendBig(list, static_cast<std::uint64_t>(std::llround(edit.duration * movieScale)), 4);
            // On a media scale of 15360, a start of 0.5 seconds becomes 7680.
            const std::int64_t start = edit.mediaStart < 0 ? -1 : std::llround(edit.mediaStart * mediaScale);
            // Going through 32 bits turns -1 into the bytes FF FF FF FF.
            appendBig(list, static_cast<std::uint32_t>(static_cast<std::int32_t>(start)), 4);
            appendBig(list, 0x00010000, 4);
        }
        // This must follow the last use of `media` and `trackHeader`, because erasing and
        // inserting move the boxes they point to.
        std::erase_if(*trackBoxes, [](const RawBox& box) { return box.type == "edts"; });
        // The edit box goes right after the track header, where muxers put it.
        trackBoxes->insert(trackBoxes->begin() + 1, RawBox{"edts", joinBoxes({RawBox{"elst", list}})});
        track.payload = joinBoxes(*trackBoxes);
        changed = true;
    }
    if (!changed) return false;
    // Boxes are rejoined from the inside out, so that each outer size counts the changed contents.
    top->back().payload = joinBoxes(*movie);
    const Bytes written = joinBoxes(*top);
    // Opening truncates the file, so it waits until the new contents are complete; a false
    // returned earlier leaves the file untouched.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(written.data()), static_cast<std::streamsize>(written.size()));
    return static_cast<bool>(out);
}

// Red 82 gives luma 86.4 and index 10.06, hence frame 10. Red 4 gives 0.49, too far from either
// neighbour, hence -1.
int greyIndex(std::uint8_t red) {
    // Limited-range luma back from full-range RGB: Y = 16 + R · 219 / 255.
    const double luma = 16 + red * 219.0 / 255.0;
    const double index = (luma - 16) / 7;
    const double nearest = std::round(index);
    // Conversion to RGB may be a few steps off; the greys are 7 luma steps apart.
    return std::abs(index - nearest) < 0.45 ? static_cast<int>(nearest) : -1;
}

}  // namespace vorlith::testing
