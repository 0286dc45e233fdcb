#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vorlith::testing {

// Videos for tests, made with the ffmpeg program's generated sources: frame n (from 0) is
// flat grey, its luma 16 + 7·n (so at most 30 frames), encoded losslessly in H.264 at 15
// frames per second. The steps are wide enough that colour conversion cannot blur them.
struct GreyVideo {
    double seconds = 2;
    int width = 64;
    int height = 48;
    bool withAudio = false;
    // A quarter turn clockwise in the file's display matrix; the top half of every frame is
    // then drawn white, so the turn shows.
    bool rotated = false;
    // Frames a second, as ffmpeg reads a rate ("15", "30000/1001").
    std::string frameRate = "15";
    // Presentation times set by an ffmpeg `setpts` expression (in seconds, of the frame
    // number N), for a variable rate; empty for a constant one.
    std::string frameTimes = {};
    // Frames may be stored out of presentation order; without, frame n's media time is n
    // frame durations from 0 and no edit list is needed to show it.
    bool reordered = true;
};

// One entry of an MP4 edit list, in seconds: `mediaStart` below 0 is an empty edit (the
// timeline waits `duration` with nothing of the track).
struct VideoEdit {
    double mediaStart = 0;
    double duration = 0;
};

// Runs the ffmpeg program with `arguments` (the first being "ffmpeg"); false when it is
// missing or fails.
bool runFFmpeg(std::vector<std::string> arguments);
// False when ffmpeg is missing or fails.
bool makeGreyVideo(const std::filesystem::path& file, const GreyVideo& video);

// Gives the first video track of the MP4 `file` (as ffmpeg writes it: the movie box last)
// exactly `edits` as its edit list, in place of the one it has; the movie's and the
// track's durations become the edits' total, as muxers write them. False when the file
// cannot be read or is not shaped so.
bool setVideoEdits(const std::filesystem::path& file, const std::vector<VideoEdit>& edits);

inline constexpr int greyFramesPerSecond = 15;

// The frame index a grey RGBA pixel stands for (its red component), or -1 when it is not
// one of the greys.
int greyIndex(std::uint8_t red);

}  // namespace vorlith::testing
