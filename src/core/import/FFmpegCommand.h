#pragma once

#include "core/import/MediaProbe.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// The command lines with which the ffmpeg program probes and transcodes a video, and the
// readers of what it writes back. Pure functions, usable from any thread.
//
// Every input is read with the file protocol only, so a crafted file (a playlist dressed
// as a video) cannot make ffmpeg open other files' protocols or network addresses; paths
// are passed with an explicit "file:" prefix so a name such as "http:x.mkv" stays a file.
namespace FFmpegCommand {

// How much of ffmpeg's error output the callers keep.
inline constexpr std::size_t probeStderrLimit = 65536;
inline constexpr std::size_t transcodeStderrLimit = 8192;

std::vector<std::string> probeArguments(const std::filesystem::path& input);

// Reads the stream description a probe writes to standard error.
MediaProbe parseProbe(std::string_view text);

// Transcodes the first video stream (and the first audio stream, when the probe saw one)
// to HEVC in an MP4. Software encoding: libx265, 4:2:0, tagged hvc1.
std::vector<std::string> transcodeArguments(const std::filesystem::path& input, const std::filesystem::path& output,
                                            const MediaProbe& probe);

// Bits per second for HEVC output of a picture this size and rate.
std::int64_t videoBitrate(std::optional<std::int64_t> width, std::optional<std::int64_t> height,
                          std::optional<double> fps);

// The output time in seconds of one "-progress" line, for "out_time_us=" and
// "out_time_ms=" (both count microseconds); nothing for other keys and for "N/A".
std::optional<double> parseProgressSeconds(std::string_view line);

// The first meaningful line of ffmpeg's error output, without its "[tag]" prefixes.
std::optional<std::string> failureReason(std::string_view stderrText);

// Whether the run failed because no decoder exists for an input stream, so a retry without
// audio may succeed. Knows the wording of both ffmpeg 6 and later and of ffmpeg 5.
bool isMissingAudioDecoder(std::string_view stderrText);

// Lines split at LF, CR, CR LF, VT, FF, NEL, LS and PS, empty ones dropped.
std::vector<std::string_view> splitLines(std::string_view text);

}  // namespace FFmpegCommand

}  // namespace vorlith
