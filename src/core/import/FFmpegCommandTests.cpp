/*
 * Pins down the parsers and argument lists with literal strings, then runs the same functions
 * against a real ffmpeg. The literal tests need neither the program nor any media. The media tests
 * share one folder of half-second clips, made once for the suite, and are skipped when the locator
 * finds no ffmpeg. There the arguments go to a process runner, its standard error or progress
 * lines come back, and the parsers turn them into values to compare.
 */
#include "core/import/FFmpegCommand.h"

#include "core/import/FFmpegLocator.h"
#include "platform/process/ProcessRunner.h"
#include "testing/ManualLoop.h"
#include "testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

namespace vorlith {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(FFmpegCommandTest, ParsesStreamLinesByTheFirstVideoStream) {
    // The text mixes LF, CR LF and a lone CR, so a splitter that missed one would merge two
    // streams. The first Duration line settles the matter even though it says N/A, and the cover
    // picture must not replace 1280x720 or hevc.
    const auto probe = FFmpegCommand::parseProbe(
        "Input #0, matroska,webm, from 'a.mkv':\n"
        "  Duration: N/A, start: 0.000000, bitrate: N/A\n"
        "  Duration: 00:00:10.00, start: 0.000000\n"  // only the first counts
        "  Stream #0:0(eng): Video: hevc, yuv420p(tv), 1280x720 [SAR 1:1 DAR 16:9], 25 fps, 25 tbr, 1k tbn\r\n"
        "  Stream #0:1: Video: mjpeg (Baseline), yuvj420p, 600x600, 90k tbr (attached pic)\r"
        "\tStream #0:2(eng): Audio: opus, 48000 Hz, stereo, fltp\n");
    EXPECT_EQ(probe, (MediaProbe{std::nullopt, 1280, 720, 25.0, true, true, "hevc"}));
}

TEST(FFmpegCommandTest, ReadsRatesSizesAndDurationsAsWritten) {
    struct Case {
        const char* text;
        MediaProbe expected;
    };
    // Edge cases of the number readers: "90k" means 90000, and tbr stands in when fps is absent or
    // 0. The hexadecimal codec tag 0x31637661 must not be read as a size. A width too large for
    // the integer is dropped while the height 5 beside it survives. 01:02:03.50 gives 3600 + 120 +
    // 3.5 = 3723.5, and a duration of zero counts as unknown.
    const std::vector<Case> cases = {
        {"Stream #0:0: Video: vp9, yuv420p, 640x360, 90k tbr", {std::nullopt, 640, 360, 90000.0, true, false, "vp9"}},
        {"Stream #0:0: Video: h264, 320x240, 0 fps, 30 tbr", {std::nullopt, 320, 240, 30.0, true, false, "h264"}},
        {"Stream #0:0: Video: h264 (avc1 / 0x31637661), yuv420p, 29.97 fps",
         {std::nullopt, std::nullopt, std::nullopt, 29.97, true, false, "h264"}},
        {"Stream #0:0: Video: ,x 99999999999999999999x5",
         {std::nullopt, std::nullopt, 5, std::nullopt, true, false, std::nullopt}},
        {"Duration: 01:02:03.50, start: 0",
         {3723.5, std::nullopt, std::nullopt, std::nullopt, false, false, std::nullopt}},
        {"Duration: 00:00:00.00", {}},
        {"  Stream #0:0: Audio: aac\n Stream #0:1: Data: bin_data",
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, true, std::nullopt}},
        // Lines split at NEL, LS and PS too, and trim no-break spaces.
        {"Duration: 00:00:02.00\xC2\x85\xC2\xA0Stream #0:0: Audio: mp3\xE2\x80\xA8Stream #0:1: Video: av1, 2x2",
         {2.0, 2, 2, std::nullopt, true, true, "av1"}},
        {"stream #0:0: video: h264, 10x10", {}},  // case matters
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(FFmpegCommand::parseProbe(testCase.text), testCase.expected) << testCase.text;
    }
}

TEST(FFmpegCommandTest, BitrateFollowsTheRule) {
    struct Case {
        std::optional<std::int64_t> width, height;
        std::optional<double> fps;
        std::int64_t expected;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    // The expected values follow width * height * fps * 0.12: 1920 * 1080 * 30 * 0.12 = 7464960.
    // Rates above 60 count as 60, so 120 fps gives the same result as 60. An absent, infinite or
    // NaN rate counts as 30, and an absent size as 1920x1080. The result is held between 2000000
    // and 80000000: 640x360 at 30 would give 829440 and is raised. The row with the largest
    // integers checks that the product does not overflow on its way to the upper limit.
    const std::vector<Case> cases = {
        {1920, 1080, 30.0, 7'464'960},
        {1920, 1080, 60.0, 14'929'920},
        {1920, 1080, 120.0, 14'929'920},
        {1920, 1080, 29.97, 7'457'495},
        {3840, 2160, 60.0, 59'719'680},
        {640, 360, 30.0, 2'000'000},
        {{}, {}, {}, 7'464'960},
        {1280, 720, {}, 3'317'760},
        {0, 1080, 25.0, 6'220'800},
        {1920, 1080, infinity, 7'464'960},
        {7680, 4320, 60.0, 80'000'000},
        {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), 60.0, 80'000'000},
        {1920, 1080, std::nan(""), 7'464'960},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(FFmpegCommand::videoBitrate(testCase.width, testCase.height, testCase.fps), testCase.expected)
            << testCase.width.value_or(-1) << "x" << testCase.height.value_or(-1);
    }
}

TEST(FFmpegCommandTest, ReadsProgressLines) {
    EXPECT_EQ(FFmpegCommand::parseProgressSeconds("out_time_us=1500000"), 1.5);
    EXPECT_EQ(FFmpegCommand::parseProgressSeconds("out_time_ms=1500000"), 1.5);
    EXPECT_EQ(FFmpegCommand::parseProgressSeconds("  out_time_us=1500000\r\n"), 1.5);
    // Rejected values: empty, not a number, negative, fractional and too large for the integer.
    // The out_time key holds the same moment as clock text and is ignored, so one report is not
    // read in two formats.
    for (const char* line : {"out_time_us=", "out_time_us=N/A", "out_time_us=-5", "out_time=00:00:01.50", "frame=10",
                             "out_time_us=1.5", "out_time_us=99999999999999999999"}) {
        EXPECT_EQ(FFmpegCommand::parseProgressSeconds(line), std::nullopt) << line;
    }
}

TEST(FFmpegCommandTest, FailureReasonIsTheFirstMeaningfulLineWithoutTags) {
    // The hwaccel line is passed over as noise, both tags of the next line are stripped together
    // with the spaces after them, and the closing summary is never reached.
    EXPECT_EQ(FFmpegCommand::failureReason("[h264 @ 0x5555] hwaccel initialisation returned error.\n"
                                           "[vost#0:0/libx265 @ 0x1] [enc:libx265 @ 0x2]  Error initializing encoder\n"
                                           "Conversion failed!\n"),
              "Error initializing encoder");
    // When nothing but noise and blank lines remain there is no reason to give, and the caller has
    // to fall back on something else.
    EXPECT_EQ(
        FFmpegCommand::failureReason("[a] hwaccel initialisation returned error\nFailed setup for format vt\n  \n"),
        std::nullopt);
    // A bracket that never closes is not a tag, so the line is kept whole.
    EXPECT_EQ(FFmpegCommand::failureReason("[unclosed tag\n"), "[unclosed tag");
    EXPECT_EQ(FFmpegCommand::failureReason(""), std::nullopt);
}

TEST(FFmpegCommandTest, RecognisesAMissingDecoderInBothWordings) {
    // The leading "x" line shows that the wording may stand on a later line than the first.
    EXPECT_TRUE(FFmpegCommand::isMissingAudioDecoder(
        "x\n[aist#0:1/truehd @ 0x1] Decoding requested, but no decoder found for: truehd\n"));
    EXPECT_TRUE(FFmpegCommand::isMissingAudioDecoder("Decoder (codec truehd) not found for input stream #0:1\n"));
    // A near miss: the sentence breaks off before "for: truehd", and that is not enough to match.
    EXPECT_FALSE(FFmpegCommand::isMissingAudioDecoder("  [aist#0:1] Decoding requested, but no decoder found"));
    EXPECT_FALSE(FFmpegCommand::isMissingAudioDecoder("Conversion failed!"));
}

TEST(FFmpegCommandTest, TranscodeArgumentsUseSoftwareHevcAndFilesOnly) {
    MediaProbe silent;
    silent.hasVideo = true;
    silent.width = 1920;
    silent.height = 1080;
    silent.fps = 30;
    // The whole list is compared because position matters to ffmpeg: options before -i apply to
    // the input, later ones to the output. The path with a space stays one argument, with no shell
    // quoting. The scale filter rounds odd sizes down, 65 to 64 for instance, since yuv420p needs
    // even dimensions. The bitrate is the 1080p30 value from the rule above.
    EXPECT_THAT(FFmpegCommand::transcodeArguments("/in/a b.mkv", "/out/video.mp4", silent),
                ElementsAre("-hide_banner", "-nostdin", "-nostats", "-v", "error", "-progress", "pipe:1", "-y",
                            "-protocol_whitelist", "file", "-i", "file:/in/a b.mkv", "-map", "0:v:0", "-c:v", "libx265",
                            "-x265-params", "log-level=error", "-pix_fmt", "yuv420p", "-tag:v", "hvc1", "-b:v",
                            "7464960", "-vf", "scale=trunc(iw/2)*2:trunc(ih/2)*2", "-an", "-movflags", "+faststart",
                            "-f", "mp4", "file:/out/video.mp4"));
    MediaProbe withAudio;
    withAudio.hasAudio = true;
    const auto arguments = FFmpegCommand::transcodeArguments("http:x.mkv", "o.mp4", withAudio);
    // The question mark makes the mapping optional, so ffmpeg does not fail if the audio stream
    // turns out to be absent.
    EXPECT_THAT(arguments, Contains("0:a:0?"));
    EXPECT_THAT(arguments, Contains("aac"));
    EXPECT_THAT(arguments, Contains("file:http:x.mkv"));
    EXPECT_THAT(arguments, ::testing::Not(Contains("-an")));
    // No output file is named, so ffmpeg prints the input description and stops. The log level is
    // left alone here, because "-v error" would silence that description.
    EXPECT_THAT(FFmpegCommand::probeArguments("/a.mp4"),
                ElementsAre("-hide_banner", "-nostdin", "-protocol_whitelist", "file", "-i", "file:/a.mp4"));
}

TEST(FFmpegLocatorTest, PrefersTheVariableThenTheExecutableFolderThenPath) {
    testing::TemporaryFolder folder;
    auto makeProgram = [&](const std::string& relative, bool executable) {
        auto path = folder.write(relative, "#!/bin/sh\n");
        std::filesystem::permissions(
            path, executable ? std::filesystem::perms::owner_all : std::filesystem::perms::owner_read);
        return path;
    };
    const auto override = makeProgram("custom/my-ffmpeg", true);
    const auto beside = makeProgram("app/ffmpeg", true);
    const auto onPath = makeProgram("bin/ffmpeg", true);
    // Two decoys for the PATH search: a file without the execute permission, and a directory that
    // happens to be called ffmpeg.
    makeProgram("plain/ffmpeg", false);
    std::filesystem::create_directories(folder / "dir/ffmpeg");

    // Fields are filled in declaration order: override, executable folder, search path. The search
    // path puts a relative entry and both decoys ahead of the good folder, so reaching "bin"
    // proves that each was passed over.
    FFmpegLocator locator{
        override.string(), folder / "app",
        "relative:" + (folder / "plain").string() + ":" + (folder / "dir").string() + ":" + (folder / "bin").string()};
    EXPECT_EQ(locator.locate(), override);
    locator.overridePath = (folder / "missing").string();
    EXPECT_EQ(locator.locate(), std::nullopt);  // a variable that is set counts alone
    locator.overridePath.reset();
    EXPECT_EQ(locator.locate(), beside);
    // This folder holds my-ffmpeg but no file named ffmpeg, so the search moves on to PATH.
    locator.executableFolder = folder / "custom";
    EXPECT_EQ(locator.locate(), onPath);
    locator.searchPath.reset();
    EXPECT_EQ(locator.locate(), std::nullopt);
}

// Small media made by the real ffmpeg program from its lavfi sources.
class FFmpegMediaTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. Without ffmpeg it returns early and leaves
    // media null, which is why SetUp has to skip the tests before they call path().
    static void SetUpTestSuite() {
        ffmpeg = FFmpegLocator::fromEnvironment().locate();
        if (!ffmpeg) return;
        media = new testing::TemporaryFolder();
        const auto video = "testsrc=size=64x48:rate=25:duration=0.5";
        const auto sound = "sine=frequency=440:duration=0.5";
        make({"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", sound, "-c:v", "libx264", "-c:a", "aac", "-shortest",
              path("av.mp4")});
        make({"-f", "lavfi", "-i", video, "-c:v", "libx264", "-an", path("v.mp4")});
        // Needs v.mp4 from the step before. The stream is copied, not encoded again, so its stored
        // size stays 64x48.
        make({"-i", path("v.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=90", path("rotated.mp4")});
        make({"-f", "lavfi", "-i", sound, "-c:a", "aac", path("a.mp4")});
    }
    static void TearDownTestSuite() {
        // Also runs when the suite was skipped; deleting a null pointer does nothing.
        delete media;
        media = nullptr;
    }
    void SetUp() override {
        if (!ffmpeg) GTEST_SKIP() << "the ffmpeg program is not installed";
    }

    // Dereferences media, so it may be called only between a successful suite setup and the
    // teardown.
    static std::string path(const char* name) { return (*media / name).string(); }

    // Turns the asynchronous runner into a blocking call by turning the loop until the completion
    // sets done. The completion writes to locals by reference, so the function must not return
    // before it has run. After 60 seconds the expectation fails and the caller gets status -1 in
    // place of a result.
    static platform::ProcessRunner::Result runFFmpeg(const std::vector<std::string>& arguments,
                                                     std::size_t stderrLimit = FFmpegCommand::probeStderrLimit,
                                                     platform::ProcessRunner::LineCallback onLine = nullptr) {
        testing::ManualLoop loop;
        platform::ProcessRunner runner(loop);
        std::optional<platform::ProcessRunner::Result> result;
        bool done = false;
        auto run = runner.run(*ffmpeg, arguments, stderrLimit, std::move(onLine),
                              [&](platform::BackgroundResult<platform::ProcessRunner::Result>& outcome) {
                                  done = true;
                                  result = outcome.value();
                              });
        EXPECT_TRUE(loop.runUntil([&] { return done; }, std::chrono::seconds(60)));
        return result.value_or(platform::ProcessRunner::Result{-1, "no result"});
    }

    // Puts the common options in front, where ffmpeg reads them before the inputs. A failed
    // assertion leaves only this helper, so the suite setup goes on to the next clip.
    static void make(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"-hide_banner", "-nostdin", "-v", "error", "-y"});
        const auto result = runFFmpeg(arguments);
        ASSERT_EQ(result.status, 0) << result.stderr;
    }

    // The exit status is ignored on purpose: a run without an output file ends with an error even
    // when the description was printed.
    static MediaProbe probe(const char* name) {
        return FFmpegCommand::parseProbe(runFFmpeg(FFmpegCommand::probeArguments(path(name))).stderr);
    }

    // Static because GoogleTest builds a new fixture object for each test, while the program path
    // and the clips are shared.
    static inline std::optional<std::filesystem::path> ffmpeg;
    static inline testing::TemporaryFolder* media = nullptr;
};

TEST_F(FFmpegMediaTest, ProbesGeneratedMedia) {
    const auto both = probe("av.mp4");
    EXPECT_TRUE(both.hasVideo);
    EXPECT_TRUE(both.hasAudio);
    EXPECT_EQ(both.videoCodec, "h264");
    EXPECT_EQ(both.width, 64);
    EXPECT_EQ(both.height, 48);
    EXPECT_EQ(both.fps, 25.0);
    // Stops the test here if the duration is missing, since the next line dereferences it. The
    // tolerance allows for the container rounding the length.
    ASSERT_TRUE(both.duration);
    EXPECT_NEAR(*both.duration, 0.5, 0.05);

    const auto silent = probe("v.mp4");
    EXPECT_TRUE(silent.hasVideo);
    EXPECT_FALSE(silent.hasAudio);

    // Rotation is side data; the stream keeps its stored size.
    const auto rotated = probe("rotated.mp4");
    EXPECT_EQ(rotated.width, 64);
    EXPECT_EQ(rotated.height, 48);

    const auto audioOnly = probe("a.mp4");
    EXPECT_FALSE(audioOnly.hasVideo);
    EXPECT_TRUE(audioOnly.hasAudio);
    EXPECT_EQ(audioOnly.videoCodec, std::nullopt);
}

TEST_F(FFmpegMediaTest, TranscodesWithTheLinuxArgumentsAndReportsProgress) {
    const auto output = (*media / "out.mp4");
    std::mutex mutex;
    std::vector<double> progress;
    const auto result = runFFmpeg(FFmpegCommand::transcodeArguments(path("av.mp4"), output, probe("av.mp4")),
                                  FFmpegCommand::transcodeStderrLimit, [&](const std::string& line) {
                                      // The callback may run on a thread other than the test's
                                      // own, so the vector is guarded.
                                      std::lock_guard lock(mutex);
                                      if (auto seconds = FFmpegCommand::parseProgressSeconds(line)) {
                                          progress.push_back(*seconds);
                                      }
                                  });
    ASSERT_EQ(result.status, 0) << result.stderr;
    EXPECT_EQ(result.stderr, "");  // x265 kept quiet
    EXPECT_FALSE(progress.empty());

    // Probes the result with the same reader, which checks the file itself and not just the exit
    // status.
    const auto converted = FFmpegCommand::parseProbe(runFFmpeg(FFmpegCommand::probeArguments(output)).stderr);
    EXPECT_EQ(converted.videoCodec, "hevc");
    EXPECT_TRUE(converted.hasAudio);
    EXPECT_EQ(converted.width, 64);
    EXPECT_EQ(converted.height, 48);
}

TEST_F(FFmpegMediaTest, APlaylistDressedAsVideoCannotReachTheNetwork) {
    testing::TemporaryFolder folder;
    // ffmpeg recognises a playlist by its content, so the mkv name does not hide it. Its segment
    // is an http address, which the file-only whitelist refuses before any connection is tried.
    const auto playlist = folder.write("clip.mkv",
                                       "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n"
                                       "http://127.0.0.1:9/segment.ts\n#EXT-X-ENDLIST\n");
    const auto result = runFFmpeg(FFmpegCommand::probeArguments(playlist));
    EXPECT_THAT(result.stderr, HasSubstr("not on whitelist"));
    EXPECT_FALSE(FFmpegCommand::parseProbe(result.stderr).hasVideo);
}

}  // namespace
}  // namespace vorlith
