/*
 * Builds the argument lists for running ffmpeg and reads what it prints; it starts no process
 * itself. `parseProbe` turns the output of a run with `probeArguments` into a `MediaProbe`, which
 * `transcodeArguments` uses to decide on audio and bit rate. During the transcode,
 * `parseProgressSeconds` reads the progress lines, and after a failure `failureReason` and
 * `isMissingAudioDecoder` read standard error. The parsers give an empty optional or false for
 * text they do not recognise, and the functions keep no state beyond the compiled patterns.
 */
#include "core/import/FFmpegCommand.h"

#include "platform/base/Text.h"
#include "platform/base/Utf8.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <memory>

namespace vorlith::FFmpegCommand {

namespace {

// Compiled once, on first use (static initialisation is thread-safe); a RegexPattern is
// immutable and shared, each search makes its own matcher.
const icu::RegexPattern& compiled(const char* source) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    // Never freed: the callers keep it in static references for the life of the process.
    auto* pattern = icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), 0, parseError, status);
    // The patterns are ours: failing to compile one is a bug.
    if (U_FAILURE(status) || !pattern) std::abort();
    return *pattern;
}

const icu::RegexPattern& sizePattern() {
    // The numbers may not touch other letters or digits and may not begin with 0, so a codec tag
    // such as 0x31637661 is not taken for a size, while 1920x1080 gives 1920 and 1080.
    static const auto& pattern = compiled("(?<![0-9A-Za-z])([1-9][0-9]*)x([1-9][0-9]*)(?![0-9A-Za-z])");
    return pattern;
}
const icu::RegexPattern& fpsPattern() {
    static const auto& pattern = compiled("([0-9]+(?:\\.[0-9]+)?)(k?) fps\\b");
    return pattern;
}
const icu::RegexPattern& tbrPattern() {
    static const auto& pattern = compiled("([0-9]+(?:\\.[0-9]+)?)(k?) tbr\\b");
    return pattern;
}
const icu::RegexPattern& durationPattern() {
    // Anchored at the start, so the line must be trimmed first. A duration of N/A does not match.
    static const auto& pattern = compiled("^Duration:\\s*([0-9]+):([0-9]{2}):([0-9]{2}(?:\\.[0-9]+)?)");
    return pattern;
}

// The texts of groups 1…n of the first match anywhere in `text`.
std::optional<std::vector<std::string>> captures(const icu::RegexPattern& pattern, std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to this string without copying it, so it must live as long as the matcher
    // does.
    const auto input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    std::vector<std::string> groups;
    // Group 0 is the whole match and is left out, so element 0 of the result is group 1.
    for (int32_t group = 1; group <= matcher->groupCount(); ++group) {
        std::string utf8;
        matcher->group(group, status).toUTF8String(utf8);
        groups.push_back(std::move(utf8));
    }
    // ICU calls do nothing once `status` holds an error, so one check after the loop covers every
    // group.
    if (U_FAILURE(status)) return std::nullopt;
    return groups;
}

std::optional<double> parseDouble(std::string_view text) {
    double value = 0;
    const auto* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    // The whole text must be a number: trailing characters, an empty text or a value out of range
    // give no result. `std::from_chars` also ignores the locale, so the decimal point is always a
    // dot.
    if (error != std::errc() || stop != end || text.empty()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || text.empty()) return std::nullopt;
    return value;
}

std::optional<double> parseDuration(std::string_view line) {
    auto groups = captures(durationPattern(), line);
    if (!groups) return std::nullopt;
    auto hours = parseDouble((*groups)[0]);
    auto minutes = parseDouble((*groups)[1]);
    auto seconds = parseDouble((*groups)[2]);
    if (!hours || !minutes || !seconds) return std::nullopt;
    // For example 00:01:30.50 gives 0 + 60 + 30.5 = 90.5 seconds.
    const double duration = *hours * 3600 + *minutes * 60 + *seconds;
    // A length of zero counts as unknown. Written this way the test would also refuse a NaN.
    if (!(duration > 0)) return std::nullopt;
    return duration;
}

// Both rate patterns have the number in group 1 and an optional k in group 2, so "29.97 fps" gives
// 29.97 and "1k tbr" gives 1000. A rate of 0 counts as missing.
std::optional<double> rate(const icu::RegexPattern& pattern, std::string_view text) {
    auto groups = captures(pattern, text);
    if (!groups) return std::nullopt;
    auto number = parseDouble((*groups)[0]);
    if (!number || !(*number > 0)) return std::nullopt;
    return (*groups)[1] == "k" ? *number * 1000 : *number;
}

// Plain spaces only: what ffmpeg pads its log lines and labels with.
constexpr platform::WhiteSpaceSet kSpaces{" "};

// With the prefix ffmpeg takes the rest as a file name, even if it begins with a dash or contains
// a colon that would otherwise look like an option or a protocol.
std::string fileArgument(const std::filesystem::path& path) { return "file:" + path.string(); }

std::string decimal(std::int64_t value) {
    // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
    // of room.
    char buffer[24];
    auto [end, error] = std::to_chars(std::begin(buffer), std::end(buffer), value);
    return std::string(buffer, end);
}

}  // namespace

// The results are views into `text`, which must outlive them. Empty lines are dropped, so "a\n\nb"
// gives two lines.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t index = 0;
    auto emit = [&](std::size_t end) {
        if (end > start) lines.push_back(text.substr(start, end - start));
    };
    while (index < text.size()) {
        const auto [c, length] = platform::utf8CodePointAt(text, index);
        std::size_t separator = 0;
        if (c == U'\r' && index + 1 < text.size() && text[index + 1] == '\n') {
            separator = 2;
        } else if (platform::kUnicodeLineBreaks.contains(c)) {
            separator = length;
        }
        if (separator == 0) {
            // Moves on by whole code points, so that a line break of several bytes is recognised
            // and none is cut in half.
            index += length;
            continue;
        }
        emit(index);
        index += separator;
        start = index;
    }
    // The last line may have no break after it.
    emit(text.size());
    return lines;
}

std::vector<std::string> probeArguments(const std::filesystem::path& input) {
    // No output is named, so ffmpeg describes the input and then ends with an error. The printed
    // text is the result here, not the exit status.
    return {"-hide_banner", "-nostdin", "-protocol_whitelist", "file", "-i", fileArgument(input)};
}

MediaProbe parseProbe(std::string_view text) {
    MediaProbe probe;
    bool durationSeen = false;
    for (auto rawLine : splitLines(text)) {
        const auto line = platform::trimmed(rawLine, platform::kUnicodeHorizontalSpace);
        if (line.starts_with("Duration:")) {
            if (!durationSeen) {
                probe.duration = parseDuration(line);
                // Set even if the duration could not be read, so a later Duration line never
                // replaces the first.
                durationSeen = true;
            }
        } else if (line.starts_with("Stream #")) {
            constexpr std::string_view videoMark = ": Video:";
            if (auto video = line.find(videoMark); video != std::string_view::npos) {
                // The first video stream alone is described, the same one that the transcode maps
                // as 0:v:0.
                if (probe.hasVideo) continue;
                const auto rest = line.substr(video + videoMark.size());
                const auto codecStart = platform::trimmedStart(rest, kSpaces);
                // The name ends at the first space or comma: " h264 (High), yuv420p" gives h264.
                const auto codec = codecStart.substr(0, codecStart.find_first_of(" ,"));
                if (!codec.empty()) probe.videoCodec = std::string(codec);
                if (auto size = captures(sizePattern(), rest)) {
                    probe.width = parseInteger((*size)[0]);
                    probe.height = parseInteger((*size)[1]);
                }
                probe.fps = rate(fpsPattern(), rest);
                // Also reached when the fps value is present but 0, since `rate` refuses it.
                if (!probe.fps) probe.fps = rate(tbrPattern(), rest);
                probe.hasVideo = true;
            } else if (line.find(": Audio:") != std::string_view::npos) {
                probe.hasAudio = true;
            }
        }
    }
    return probe;
}

std::vector<std::string> transcodeArguments(const std::filesystem::path& input, const std::filesystem::path& output,
                                            const MediaProbe& probe) {
    std::vector<std::string> arguments = {"-hide_banner", "-nostdin", "-nostats",
                                          "-v",           "error",    "-progress",
                                          "pipe:1",       "-y",       "-protocol_whitelist",
                                          "file",         "-i",       fileArgument(input),
                                          "-map",         "0:v:0"};
    // The question mark lets ffmpeg go on if the stream is absent after all, instead of failing.
    if (probe.hasAudio) arguments.insert(arguments.end(), {"-map", "0:a:0?"});
    // Without log-level=error x265 prints its banner to standard error even under
    // "-v error", and that banner would become the failure reason; without yuv420p a
    // 4:4:4 source would give a 4:4:4 stream that few decoders play.
    arguments.insert(arguments.end(),
                     {"-c:v", "libx265", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p", "-tag:v", "hvc1",
                      "-b:v", decimal(videoBitrate(probe.width, probe.height, probe.fps))});
    // Pictures in yuv420p need even sides, so each side is rounded down: 1921x1081 becomes
    // 1920x1080.
    arguments.insert(arguments.end(), {"-vf", "scale=trunc(iw/2)*2:trunc(ih/2)*2"});
    if (probe.hasAudio) {
        arguments.insert(arguments.end(), {"-c:a", "aac", "-b:a", "192k", "-ac", "2"});
    } else {
        arguments.push_back("-an");
    }
    arguments.insert(arguments.end(), {"-movflags", "+faststart", "-f", "mp4", fileArgument(output)});
    return arguments;
}

// Gives bits per second as pixels × frames per second × 0.12, held between 2 and 80 million.
// 1920x1080 at 30 gives 7,464,960; 640x360 at 30 would give 829,440 and is raised to 2,000,000. An
// unknown or non-positive size counts as 1920x1080, an unknown or unusable rate as 30.
std::int64_t videoBitrate(std::optional<std::int64_t> width, std::optional<std::int64_t> height,
                          std::optional<double> fps) {
    double pixels = 1920.0 * 1080.0;
    if (width && height && *width > 0 && *height > 0)
        pixels = static_cast<double>(*width) * static_cast<double>(*height);
    double frameRate = 30;
    // Rates above 60 count as 60, so a 120 fps source gets no more bits than a 60 fps one.
    if (fps && std::isfinite(*fps) && *fps > 0) frameRate = std::min(*fps, 60.0);
    const double raw = std::round(pixels * frameRate * 0.12);
    // Clamped as a double: a huge picture would overflow the conversion to an integer.
    if (raw <= 2'000'000) return 2'000'000;
    if (raw > 80'000'000) return 80'000'000;
    return static_cast<std::int64_t>(raw);
}

std::optional<double> parseProgressSeconds(std::string_view line) {
    line = platform::trimmed(platform::trimmed(line, platform::kAsciiWhiteSpace), platform::kUnicodeHorizontalSpace);
    std::string_view rest;
    if (line.starts_with("out_time_us=")) {
        rest = line.substr(12);
    } else if (line.starts_with("out_time_ms=")) {
        // ffmpeg writes microseconds under this key too, despite its name, so both keys share the
        // division below: 1500000 is 1.5 seconds.
        rest = line.substr(12);
    } else {
        return std::nullopt;
    }
    // `std::from_chars` does not accept a leading plus sign.
    if (rest.starts_with('+')) rest.remove_prefix(1);
    auto value = parseInteger(rest);
    if (!value || *value < 0) return std::nullopt;
    return static_cast<double>(*value) / 1'000'000.0;
}

// Returns the first line that says something, without its bracketed prefixes: "[mov @ 0x1] [error]
// moov atom not found" gives "moov atom not found".
std::optional<std::string> failureReason(std::string_view stderrText) {
    for (auto line : splitLines(stderrText)) {
        line = platform::trimmedStart(line, kSpaces);
        while (line.starts_with('[')) {
            const auto close = line.find(']');
            // Without a closing bracket the line is kept as it is; going on would never end the
            // loop.
            if (close == std::string_view::npos) break;
            line = platform::trimmedStart(line.substr(close + 1), kSpaces);
        }
        line = platform::trimmed(line, platform::kUnicodeHorizontalSpace);
        // Lines about hardware decoding setup are passed over, so that they do not hide the actual
        // reason further down. If nothing else was printed, there is no reason to return.
        if (line.empty() || line.find("hwaccel initialisation returned error") != std::string_view::npos ||
            line.starts_with("Failed setup for format")) {
            continue;
        }
        return std::string(line);
    }
    return std::nullopt;
}

bool isMissingAudioDecoder(std::string_view stderrText) {
    for (auto line : splitLines(stderrText)) {
        // The bracketed prefix is needed here, because it tells an audio stream from a video
        // stream with the same message, so the line is not stripped as in `failureReason`.
        if (line.starts_with("[aist#") &&
            line.find("Decoding requested, but no decoder found") != std::string_view::npos) {
            return true;
        }
        // ffmpeg 5 (Debian 12) words it without naming the stream's type. The transcode
        // maps only the first video and audio streams, so a retry without audio either
        // succeeds or fails again with the video's own reason.
        if (line.starts_with("Decoder (codec ") &&
            line.find(") not found for input stream #") != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace vorlith::FFmpegCommand
