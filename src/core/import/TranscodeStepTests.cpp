/*
 * Drives the transcode step on a loop that the tests turn by hand, and looks at what its
 * completion receives. Conversion and refusal of real media use the installed /usr/bin/ffmpeg;
 * failures that are hard to provoke come from shell scripts standing in for it. The fixture's
 * members carry what a step reports: states, progress fractions and the shared cancellation.
 */
#include "core/import/TranscodeStep.h"

#include "core/import/ImportService.h"
#include "platform/i18n/Localization.h"
#include "platform/process/CancellationError.h"
#include "testing/GreyVideos.h"
#include "testing/ManualLoop.h"
#include "testing/MovieFacts.h"
#include "testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vorlith {
namespace {

namespace fs = std::filesystem;

// A stand-in for the ffmpeg program: a shell script that answers a probe (no "-progress"
// argument) with `probe` on standard error and runs `transcode` otherwise.
fs::path fakeFFmpeg(const testing::TemporaryFolder& folder, const std::string& probe, const std::string& transcode) {
    // The arguments are padded with a space on both sides so that " -progress " matches a whole
    // argument wherever it stands. The probe branch exits with 1, as ffmpeg does when it is given
    // no output file, so the step has to read the streams in spite of that. `probe` sits in single
    // quotes and must contain none; `transcode` is inserted as shell code.
    const auto script =
        folder.write("fake-ffmpeg", "#!/bin/sh\ncase \" $* \" in\n*\" -progress \"*)\n" + transcode +
                                        "\n;;\n*)\nprintf '%s\\n' '" + probe + "' >&2\nexit 1\n;;\nesac\n");
    // Without the execute permission the script could not be started as a program.
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

// Has a video and an audio stream, so a step given this probe passes the refusals and first tries
// to transcode with audio.
constexpr const char* videoProbe =
    "  Duration: 00:00:02.00, start: 0.000000, bitrate: 100 kb/s\n"
    "  Stream #0:0: Video: vp9 (Profile 0), yuv420p(tv), 64x48, 25 fps, 25 tbr, 1k tbn\n"
    "  Stream #0:1: Audio: opus, 48000 Hz, stereo, fltp";

class TranscodeStepTest : public ::testing::Test {
protected:
    // The expected error texts are the Chinese ones, so the language is fixed before each test.
    TranscodeStepTest() { Localization::setLanguage(Language::chinese); }

    // A completed step fills one of the three: the output path, the error text or the cancelled
    // flag. All stay at their defaults when the step does not complete in time.
    struct Outcome {
        std::optional<fs::path> output;
        std::string error;
        bool cancelled = false;
    };

    // Runs the step on the test's main loop until it completes.
    Outcome run(const fs::path& source, std::optional<fs::path> executable, bool decodesAV1 = true) {
        TranscodeStep::Environment environment{&loop, &processes, [executable] { return executable; },
                                               [decodesAV1] { return decodesAV1; }};
        TranscodeStep::Reports reports{[this](ImportJobState state) { states.push_back(state); },
                                       [this](std::optional<double> fraction) {
                                           // Progress may be reported from another thread, hence
                                           // the lock. The states need none, as the step reports
                                           // its state from `start`, on the test's own thread.
                                           std::lock_guard lock(mutex);
                                           fractions.push_back(fraction);
                                       }};
        std::optional<Outcome> outcome;
        TranscodeStep::start(environment, source, staging, cancellation, reports,
                             [&](platform::BackgroundResult<fs::path>& result) {
                                 Outcome done;
                                 try {
                                     // Asking a failed result for its value throws the stored
                                     // error, which the handlers below sort. Cancellation has its
                                     // own handler so that it is not recorded as an error text.
                                     done.output = result.value();
                                 } catch (const platform::CancellationError&) {
                                     done.cancelled = true;
                                 } catch (const std::exception& error) {
                                     done.error = error.what();
                                 }
                                 outcome = done;
                             });
        EXPECT_TRUE(loop.runUntil([&] { return outcome.has_value(); }, std::chrono::seconds(60)));
        return outcome.value_or(Outcome{});
    }

    testing::TemporaryFolder folder;
    // Initialised from `folder`, which therefore has to be declared before it; in the same way
    // `processes` needs `loop`.
    fs::path staging = [this] {
        fs::create_directories(folder / "staging");
        return folder / "staging";
    }();
    testing::ManualLoop loop;
    platform::ProcessRunner processes{loop, std::chrono::milliseconds(200)};
    // Shared by all steps a test runs: once cancelled, any later step in that test would end at
    // once.
    std::shared_ptr<StepCancellation> cancellation = std::make_shared<StepCancellation>();
    std::vector<ImportJobState> states;
    std::mutex mutex;
    std::vector<std::optional<double>> fractions;
};

TEST_F(TranscodeStepTest, TranscodesTheFirstStreamsIntoAnEvenSizedHevcFileWithProgress) {
    // Both sides are odd on purpose: 65 × 49 has to come out as 64 × 48, one pixel less each way.
    const auto source = folder / "odd.webm";
    ASSERT_TRUE(testing::runFFmpeg(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=65x49:rate=25:duration=2", "-f", "lavfi",
         "-i", "sine=duration=2", "-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus", source.string()}));
    const auto outcome = run(source, fs::path("/usr/bin/ffmpeg"));
    ASSERT_TRUE(outcome.output) << outcome.error;
    EXPECT_EQ(*outcome.output, staging / "video.mp4");
    const auto facts = testing::readMovieFacts(*outcome.output);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->codec, "hevc");
    // The tag is held with its first letter in the lowest byte: 0x68 is "h" and 0x31, the highest,
    // is "1".
    EXPECT_EQ(facts->codecTag, 0x31637668u);  // "hvc1"
    EXPECT_EQ(facts->width, 64);
    EXPECT_EQ(facts->height, 48);
    EXPECT_TRUE(facts->hasAudio);
    // 50 frames of 1/25 s, within a frame.
    EXPECT_NEAR(static_cast<double>(facts->times.size()), 50, 1);
    // The tolerance of 0.04 s is one frame at 25 frames a second.
    EXPECT_NEAR(static_cast<double>(facts->end()) / facts->timeScale, 2.0, 0.04);

    ASSERT_FALSE(states.empty());
    // Reported before the probe has answered, so there is no fraction to give yet.
    EXPECT_EQ(states.front(), ImportJobState::transcoding(std::nullopt));
    std::lock_guard lock(mutex);
    ASSERT_FALSE(fractions.empty());
    EXPECT_THAT(fractions.back(), ::testing::Optional(::testing::DoubleNear(1.0, 0.05)));
}

TEST_F(TranscodeStepTest, RefusalsAndFailuresCarryTheirTexts) {
    const auto audio = folder / "audio.m4a";
    ASSERT_TRUE(testing::runFFmpeg(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", audio.string()}));
    // 4096 equal bytes form no media file, so the probe finds no video stream and the text is the
    // same as for a file with sound alone.
    const auto corrupt = folder.write("corrupt.mkv", std::string(4096, '\x5a'));
    const auto ffmpeg = fs::path("/usr/bin/ffmpeg");
    EXPECT_EQ(run(audio, ffmpeg).error, "文件中没有可用的视频画面");
    EXPECT_EQ(run(corrupt, ffmpeg).error, "文件中没有可用的视频画面");
    // The missing program is noticed before the source is looked at, so the corrupt file does not
    // matter here.
    EXPECT_EQ(run(corrupt, std::nullopt).error, "缺少转码组件 ffmpeg");

    // The script's transcode would succeed if it were reached, so the error proves that the step
    // refused after the probe. The scripts of this test share one file name, which is why each is
    // run before the next is written.
    const auto av1 = fakeFFmpeg(folder, "  Stream #0:0: Video: av1 (libdav1d), yuv420p, 64x48, 25 fps", "exit 0");
    EXPECT_EQ(run(corrupt, av1, false).error, "这台电脑不能解码 AV1 视频");

    // Two lines are printed, each behind bracketed tags. The expected text holds the last line's
    // message with all its tags removed.
    const auto tagged = fakeFFmpeg(folder, videoProbe,
                                   "printf '[vist#0:0 @ 0x1] hwaccel initialisation returned error\\n[out#0 @ 0x2] "
                                   "[enc:hevc] Invalid argument\\n' >&2; exit 1");
    EXPECT_EQ(run(corrupt, tagged).error, "转码失败：Invalid argument");
    // Nothing is written to standard error, so the text falls back to the exit code, 3.
    const auto silent = fakeFFmpeg(folder, videoProbe, "exit 3");
    EXPECT_EQ(run(corrupt, silent).error, "转码失败（ffmpeg 退出码 3）");
}

TEST_F(TranscodeStepTest, AMissingAudioDecoderIsRetriedOnceWithoutAudio) {
    // Each attempt appends its arguments; the first fails for its audio stream.
    const auto log = folder / "attempts";
    // With "-an" among its arguments the script succeeds; otherwise it prints ffmpeg's complaint
    // about a missing opus decoder and fails. It creates no video, as a successful exit is enough
    // for the step to return its output path.
    const auto script = fakeFFmpeg(
        folder, videoProbe,
        "echo \"$*\" >> '" + log.string() +
            "'\ncase \" $* \" in *\" -an \"*) echo out_time_us=2000000; exit 0;; esac\n"
            "printf '[aist#0:1/opus @ 0x1] Decoding requested, but no decoder found for: opus\\n' >&2; exit 1");
    const auto outcome = run(folder / "any.webm", script);
    EXPECT_TRUE(outcome.output) << outcome.error;
    std::ifstream attempts(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(attempts, line);) lines.push_back(line);
    // The log is written in the script's transcode branch, so the probe is not counted: the two
    // lines are the failed attempt and its single repeat.
    ASSERT_EQ(lines.size(), 2u);
    // The question mark makes the audio stream optional for ffmpeg, so the first attempt also
    // suits sources without sound.
    EXPECT_THAT(lines[0], ::testing::HasSubstr("-map 0:a:0?"));
    EXPECT_THAT(lines[1], ::testing::Not(::testing::HasSubstr("0:a:0")));
    EXPECT_THAT(lines[1], ::testing::HasSubstr("-an"));
}

// The probe reads the user's own file, which may never answer (a share that hangs): it has
// a time limit, after which the import fails instead of holding the queue.
TEST_F(TranscodeStepTest, AProbeThatDoesNotAnswerInTimeFails) {
    // `exec` replaces the shell with the sleep, which leaves one process that gives no answer to
    // the probe.
    const auto script = folder.write("hanging-ffmpeg", "#!/bin/sh\nexec sleep 120\n");
    fs::permissions(script, fs::perms::owner_all);
    TranscodeStep::Environment environment{&loop, &processes, [script] { return std::optional(script); },
                                           [] { return true; }};
    std::optional<std::string> failure;
    TranscodeStep::start(environment, folder / "any.webm", staging, cancellation, {},
                         [&](platform::BackgroundResult<fs::path>& result) {
                             try {
                                 result.value();
                                 // An unexpected success is recorded as an empty text, so the wait
                                 // below ends and the comparison fails.
                                 failure = "";
                             } catch (const std::exception& error) {
                                 failure = error.what();
                             }
                         });
    // 59 seconds must not trigger the limit of 60; the one second added below reaches it exactly.
    loop.advance(TranscodeStep::probeTimeLimit - std::chrono::seconds(1));
    EXPECT_FALSE(failure);
    loop.advance(std::chrono::seconds(1));
    // Reaching the limit merely stops the child. The failure arrives when the probe's completion
    // runs, so the loop has to turn until then.
    ASSERT_TRUE(loop.runUntil([&] { return failure.has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(*failure, "读取视频信息超时");
}

TEST_F(TranscodeStepTest, CancellingStopsTheWholeProcessGroup) {
    // The transcode leaves a grandchild behind it that would hold the pipes open.
    const auto pidFile = folder / "sleeper.pid";
    // The order in the script matters: the sleeper's number is on disk before the progress line
    // appears, and that line is what triggers the cancellation. `wait` keeps the shell running, so
    // the transcode cannot end by itself first.
    const auto script = fakeFFmpeg(
        folder, videoProbe, "sleep 120 & echo $! > '" + pidFile.string() + "'\necho out_time_us=1000000\nwait\nexit 0");
    TranscodeStep::Environment environment{&loop, &processes, [script] { return std::optional(script); },
                                           [] { return true; }};
    std::optional<bool> cancelled;
    // The progress callback may run on any thread while `cancel` belongs to the main one, so the
    // call is posted to the loop.
    TranscodeStep::start(environment, folder / "any.webm", staging, cancellation,
                         {{},
                          [this](std::optional<double>) {
                              // The first progress line: the transcode runs.
                              loop.post([this] { cancellation->cancel(); });
                          }},
                         [&](platform::BackgroundResult<fs::path>& result) {
                             try {
                                 result.value();
                                 cancelled = false;
                             } catch (const platform::CancellationError&) {
                                 cancelled = true;
                             }
                         });
    ASSERT_TRUE(loop.runUntil([&] { return cancelled.has_value(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(*cancelled);
    std::ifstream pidText(pidFile);
    int pid = 0;
    pidText >> pid;
    // Still 0 if the file is missing or holds no number, in which case the checks below would look
    // at the wrong process.
    ASSERT_GT(pid, 0);
    // The group was sent its signal; on a busy machine the grandchild may not have run
    // since. Wait for it to end (its descriptor turns readable), bounded as a failure guard.
    if (const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); handle >= 0) {
        pollfd ended{handle, POLLIN, 0};
        EXPECT_EQ(poll(&ended, 1, 10000), 1) << "the transcode's grandchild outlived the cancellation";
        close(handle);
    }
    // Gone, or at most a zombie waiting for its new parent.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string fields;
    std::getline(stat, fields);
    // No line means that the process has left /proc. Otherwise the state letter follows the
    // program name's closing parenthesis, and "Z" stands for a zombie.
    if (!fields.empty()) {
        EXPECT_THAT(fields, ::testing::HasSubstr(") Z"));
    }
}

}  // namespace
}  // namespace vorlith
