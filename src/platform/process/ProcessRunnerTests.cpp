/*
 * Exercises process running at two levels: `ProcessOutput` is fed chunks of bytes directly, and
 * `ProcessRunner` starts real children, mostly `/bin/sh` scripts. The runner reports to a
 * `ManualLoop`, so a completion runs only while a test drives that loop. Output lines come in from
 * another thread and are collected behind a lock, while the end of a run lands in an `Outcome` as
 * a result or an error. The tests that cancel a running shell first wait for its "ready" line, so
 * that the signal meets a script already in the intended state.
 */
#include "platform/process/ProcessRunner.h"

#include "platform/process/CancellationError.h"
#include "platform/process/ProcessError.h"
#include "testing/ManualLoop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace vorlith::platform {
namespace {

using testing::ManualLoop;

// Lines handed over by the reader thread.
class LineLog {
public:
    explicit LineLog(Scheduler* wake = nullptr) : wake_(wake) {}
    // The callback keeps a pointer to this log, so the log must stay in place and outlive the run
    // that uses it.
    ProcessRunner::LineCallback callback() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
            if (line == "ready") {
                // Set after the line is stored, so a test that sees `ready()` also finds "ready"
                // in `lines()`.
                ready_ = true;
                // Wakes a `runUntil` waiting for it.
                if (wake_) wake_->post([] {});
            }
        };
    }
    // Returns a copy made under the lock, because the reader thread may still be appending.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool ready() const { return ready_.load(); }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::atomic<bool> ready_{false};
    Scheduler* wake_;
};

// The end of one run. `done` is set for success and failure alike; after that either `result` or
// `error` is filled. The completion writes through a pointer to this object, so it must not move
// or die before the completion has run.
struct Outcome {
    std::optional<ProcessRunner::Result> result;
    std::exception_ptr error;
    bool done = false;

    ProcessRunner::Completion completion() {
        return [this](BackgroundResult<ProcessRunner::Result>& outcome) {
            done = true;
            if (outcome.hasValue()) {
                result = outcome.value();
            } else {
                error = outcome.error();
            }
        };
    }
};

class ProcessRunnerTest : public ::testing::Test {
protected:
    // Runs a script to its end and returns its outcome; the lines it printed are left in `lines`,
    // which collects across several calls in one test.
    Outcome runShell(const std::string& script, std::size_t stderrLimit = 65536, std::vector<std::string> extra = {}) {
        Outcome outcome;
        // The word after the script becomes `$0`, so the extra arguments start at `$1` and `"$@"`
        // expands to exactly those.
        std::vector<std::string> arguments{"-c", script, "sh"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        auto run = runner.run("/bin/sh", arguments, stderrLimit, lines.callback(), outcome.completion());
        EXPECT_TRUE(loop.runUntil([&] { return outcome.done; }));
        EXPECT_FALSE(run.isRunning());
        return outcome;
    }

    // Declared first because the runner and the log are built on it; members are destroyed in
    // reverse order, so it also goes last.
    ManualLoop loop;
    // The three seconds are the grace period between the polite signal and the kill, which a test
    // below reads back from the pending timer.
    ProcessRunner runner{loop, std::chrono::seconds(3)};
    LineLog lines{&loop};
};

TEST(ProcessOutputTest, CutsStandardOutputAtLineFeedsOnly) {
    struct Case {
        std::vector<std::string> reads;
        std::vector<std::string> lines;
    };
    // A lone 0xFF byte is not valid UTF-8 and comes out as EF BF BD, the encoding of the
    // replacement character U+FFFD.
    const std::vector<Case> cases = {
        {{"a\nb"}, {"a", "b"}},                            // the unfinished last line is flushed
        {{"\n\n"}, {"", ""}},                              // empty lines are lines
        {{"x\r\n"}, {"x\r"}},                              // a carriage return stays
        {{"hel", "lo\nwor", "ld\n"}, {"hello", "world"}},  // split across reads
        {{"bad \xFF byte\n"}, {"bad \xEF\xBF\xBD byte"}},
    };
    for (const auto& testCase : cases) {
        std::vector<std::string> lines;
        ProcessOutput output(0, [&](const std::string& line) { lines.push_back(line); });
        for (const auto& read : testCase.reads) output.appendStdout(read);
        // In "a\nb" the "b" has no line feed and appears only through this flush. After "\n\n"
        // nothing is left over, so the flush must not add a third empty line.
        output.flushStdout();
        EXPECT_EQ(lines, testCase.lines) << testCase.reads.front();
    }
}

TEST(ProcessOutputTest, KeepsTheTailOfStandardErrorFromALineStart) {
    std::string hundredByteLines;
    // Each line is 99 letters and a line feed, 100 bytes; the letter changes from line to line, so
    // a tail cut at the wrong line would not match.
    for (int line = 0; line < 1000; ++line) hundredByteLines += std::string(99, 'a' + line % 26) + "\n";
    ProcessOutput lines(65536, nullptr);
    lines.appendStderr(hundredByteLines);
    // The last 65536 of 100000 bytes begin at offset 34464, 64 bytes into a line. The partial line
    // is dropped, so the text starts at 34500 and holds 655 whole lines, 65500 bytes.
    EXPECT_EQ(lines.stderrText(), hundredByteLines.substr(100000 - 65500));

    const std::string oneLine(70000, 'z');
    ProcessOutput single(65536, nullptr);
    single.appendStderr(oneLine);
    // Without a line feed there is no line start to cut to, so the tail keeps the full limit, from
    // offset 4464 on.
    EXPECT_EQ(single.stderrText(), oneLine.substr(70000 - 65536));

    ProcessOutput nothing(0, nullptr);
    nothing.appendStderr("error\n");
    EXPECT_EQ(nothing.stderrText(), "");

    // Output without a callback is dropped, not buffered.
    ProcessOutput dropped(10, nullptr);
    dropped.appendStdout("x\ny");
    dropped.flushStdout();
}

TEST_F(ProcessRunnerTest, ArgumentsReachTheChildUnchanged) {
    const std::vector<std::string> arguments = {
        "two words", "\"double\" 'single'", "$HOME ${PATH} $(id)", "`ls`", "back\\slash", "*", ""};
    // The brackets make an empty argument visible as `[]` and show where each one begins and ends.
    // Passing the text through `%s` keeps `printf` from interpreting its backslashes.
    auto outcome = runShell(R"(for argument in "$@"; do printf '[%s]\n' "$argument"; done)", 65536, arguments);
    ASSERT_TRUE(outcome.result);
    std::vector<std::string> expected;
    for (const auto& argument : arguments) expected.push_back("[" + argument + "]");
    EXPECT_EQ(lines.lines(), expected);
}

TEST_F(ProcessRunnerTest, ReportsStatusSignalAndStandardError) {
    // `read` meets the end of input at once and the script goes on; with an open, silent input it
    // would wait. "second" has no line feed and must still be reported.
    auto exited = runShell("printf 'first\\nsecond' >&2; read line; exit 3");  // stdin is empty
    ASSERT_TRUE(exited.result);
    EXPECT_EQ(exited.result->status, 3);
    EXPECT_EQ(exited.result->stderr, "first\nsecond");

    // `$$` is the shell's own process id, so it kills itself with a signal that can't be caught.
    auto killed = runShell("kill -9 $$");
    ASSERT_TRUE(killed.result);
    // For a death by signal, `status` carries the signal's number, 9 here, not an exit code.
    EXPECT_EQ(killed.result->status, SIGKILL);
}

TEST_F(ProcessRunnerTest, KeepsABoundedTailOfLongErrorOutput) {
    auto outcome = runShell(R"(i=0; while [ $i -lt 3000 ]; do echo "line $i" >&2; i=$((i+1)); done)", 100);
    ASSERT_TRUE(outcome.result);
    EXPECT_LE(outcome.result->stderr.size(), 100u);
    EXPECT_THAT(outcome.result->stderr, ::testing::StartsWith("line "));
    EXPECT_THAT(outcome.result->stderr, ::testing::EndsWith("line 2999\n"));
}

TEST_F(ProcessRunnerTest, AProgramThatCannotStartIsAnErrorNotAResult) {
    Outcome outcome;
    // A failed start does not throw here: it is reported through the completion, like the end of
    // any other run.
    auto run = runner.run("/nonexistent/program", {}, 100, nullptr, outcome.completion());
    EXPECT_EQ(run.processId(), -1);
    // No child has to be waited for, so running what is already queued is enough to deliver the
    // error.
    loop.runUntilIdle();
    ASSERT_TRUE(outcome.done);
    EXPECT_THROW(std::rethrow_exception(outcome.error), ProcessError);
}

TEST_F(ProcessRunnerTest, CancellingSendsTermAndEndsWithCancellation) {
    Outcome outcome;
    // The backgrounded sleep holds the pipes after the shell has gone: only a signal to
    // the whole group ends the run.
    auto run =
        runner.run("/bin/sh", {"-c", "sleep 30 & echo ready; wait"}, 100, lines.callback(), outcome.completion());
    // "ready" is printed after the sleep was put in the background, so both processes are in the
    // group when the signal is sent.
    ASSERT_TRUE(loop.runUntil([&] { return lines.ready(); }));
    run.cancel();
    ASSERT_TRUE(loop.runUntil([&] { return outcome.done; }));
    EXPECT_THROW(std::rethrow_exception(outcome.error), CancellationError);
    EXPECT_TRUE(loop.pendingTimers().empty());  // the kill was not needed and is dropped
}

TEST_F(ProcessRunnerTest, AChildThatIgnoresTermIsKilledAfterTheGracePeriod) {
    Outcome outcome;
    // An ignored signal stays ignored across `exec`, so the sleep that replaces the shell does not
    // react to TERM either.
    auto run = runner.run("/bin/sh", {"-c", "trap '' TERM; echo ready; exec sleep 30"}, 100, lines.callback(),
                          outcome.completion());
    ASSERT_TRUE(loop.runUntil([&] { return lines.ready(); }));
    run.cancel();
    loop.runUntilIdle();
    // TERM had no effect, so the run is still open and the pending kill is what has to end it.
    EXPECT_FALSE(outcome.done);
    auto timers = loop.pendingTimers();
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers.front().delay, std::chrono::seconds(3));

    // Fires the kill by hand, so the test does not sit through the grace period. The sleep would
    // last 30 seconds, far longer than the test waits.
    EXPECT_TRUE(loop.fireNextTimer());
    ASSERT_TRUE(loop.runUntil([&] { return outcome.done; }));
    EXPECT_THROW(std::rethrow_exception(outcome.error), CancellationError);
}

TEST_F(ProcessRunnerTest, AChildStartedWhileTheCallerBlocksTermCanStillBeStopped) {
    // The application blocks the termination signals on its main thread.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigset_t previous;
    // A child inherits the signal mask through `fork` and `exec`. If the runner passed this one
    // on, TERM would stay pending in the child and never be delivered.
    pthread_sigmask(SIG_BLOCK, &term, &previous);
    Outcome outcome;
    auto run = runner.run("/bin/sh", {"-c", "echo ready; exec sleep 30"}, 100, lines.callback(), outcome.completion());
    // Restored as soon as the child is started, so the block covers the launch and does not leak
    // into later tests.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    ASSERT_TRUE(loop.runUntil([&] { return lines.ready(); }));
    run.cancel();
    ASSERT_TRUE(loop.runUntil([&] { return outcome.done; }));
    EXPECT_THROW(std::rethrow_exception(outcome.error), CancellationError);
    // No kill is left waiting: TERM alone ended the child.
    EXPECT_EQ(loop.pendingTimers().size(), 0u);
}

TEST_F(ProcessRunnerTest, CancellingAfterTheExitStillReportsCancellation) {
    Outcome outcome;
    auto run = runner.run("/bin/true", {}, 100, nullptr, outcome.completion());
    // Wait, without running posted tasks, until the child has been reaped: its completion
    // is then posted or about to be, and has not run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (kill(run.processId(), 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // Signal 0 delivers nothing and only asks whether the process exists. An exited child that has
    // not been reaped still counts as existing, so a failure here means it was reaped.
    ASSERT_NE(kill(run.processId(), 0), 0);
    // The child has already ended by itself, yet a cancellation made before the completion runs
    // must decide the outcome.
    run.cancel();
    ASSERT_TRUE(loop.runUntil([&] { return outcome.done; }));
    EXPECT_THROW(std::rethrow_exception(outcome.error), CancellationError);
}

}  // namespace
}  // namespace vorlith::platform
