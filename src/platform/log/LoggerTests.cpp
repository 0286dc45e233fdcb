/*
 * Exercises the two halves of logging: turning a format and its arguments into text, and handing
 * the finished record to the process's sink. The formatting cases call formatLogMessage directly
 * and touch no shared state. The sink tests replace the one sink that all loggers share, so each
 * has to leave the earlier sink in place for the tests after it. The last one logs from several
 * threads at once to check that no record is lost.
 */
#include "platform/log/Logger.h"

#include "testing/CaptureLogSink.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorlith::platform {
namespace {

// The format can be a view because the table is filled from string literals, which outlive it;
// each argument owns its text.
struct FormatCase {
    const char* name;
    std::string_view format;
    std::vector<LogArgument> arguments;
    std::string expected;
};

// The scan runs left to right and takes doubled braces first. "{{{}}}" with "x" gives "{" from the
// first pair, "x" from the mark and "}" from the last pair. "{}}" without arguments keeps its
// mark, then copies the lone brace.
TEST(FormatLogMessage, SubstitutesMarksInOrderAndLeavesEverythingElse) {
    const FormatCase cases[] = {
        {"no marks", "plain text", {}, "plain text"},
        {"one mark", "opened {}", {"a.mp4"}, "opened a.mp4"},
        {"marks in order", "{} of {} at {}", {"one", "two", "three"}, "one of two at three"},
        {"adjacent marks", "{}{}", {"a", "b"}, "ab"},
        {"escaped braces", "{{}} and {{x}}", {"unused"}, "{} and {x}"},
        {"mark inside escaped braces", "{{{}}}", {"x"}, "{x}"},
        {"lone braces stay", "{ } } {", {"unused"}, "{ } } {"},
        {"brace at the end", "end {", {}, "end {"},
        {"missing argument keeps the mark", "{} and {}", {"first"}, "first and {}"},
        {"missing argument before a closing brace", "{}}", {}, "{}}"},
        {"extra arguments are dropped", "only {}", {"a", "b", "c"}, "only a"},
        {"argument holding a mark is not expanded", "{} then {}", {"{}", "second"}, "{} then second"},
        {"argument holding printf marks is plain text", "name: {}", {"%s%n%x"}, "name: %s%n%x"},
        {"format holding printf marks is plain text", "%s {} %d", {"x"}, "%s x %d"},
        {"negative integer", "{}", {-42}, "-42"},
        {"largest unsigned", "{}", {std::uint64_t{18446744073709551615u}}, "18446744073709551615"},
        {"smallest long long", "{}", {LLONG_MIN}, "-9223372036854775808"},
        {"double", "{} {} {}", {0.5, -1.25, 3.0}, "0.5 -1.25 3"},
        {"bool", "{}/{}", {true, false}, "true/false"},
        {"null C string", "{}", {static_cast<const char*>(nullptr)}, "(null)"},
        {"path", "{}", {std::filesystem::path("/tmp/a b")}, "/tmp/a b"},
    };
    // Goes to formatLogMessage and not through a Logger, since LogFormat is built at compile time
    // from a literal and could not take a format out of a table.
    for (const auto& testCase : cases) {
        EXPECT_EQ(formatLogMessage(testCase.format, testCase.arguments), testCase.expected) << testCase.name;
    }
}

// Locks while appending because a sink may be called from any thread. The test reads the list
// without the lock, which is fine while the logging is done on its own thread.
struct RecordingSink final : LogSink {
    void write(const LogRecord& record) override {
        std::lock_guard lock(mutex);
        messages.push_back(record.message);
    }
    std::mutex mutex;
    std::vector<std::string> messages;
};

// Puts the sink that was current back even when an assertion ends the test early.
struct SinkRestorer {
    // Fetching the current sink also installs the default one, since setSink swaps. The test below
    // relies on this: its first setSink call returns the default.
    std::shared_ptr<LogSink> original = Logger::setSink(nullptr);
    ~SinkRestorer() { Logger::setSink(original); }
};

TEST(LoggerSink, CaptureReceivesLevelSubsystemCategoryAndMessage) {
    testing::CaptureLogSink capture;
    Logger logger("com.vorlith.Test", "Store");
    logger.error("failed {}", 1);
    logger.notice("noted {}", "two");
    logger.info("info");
    logger.debug("debug {}", 4.5);

    auto records = capture.records();
    // Must stop the test on a mismatch, because the loop below uses the record's position as an
    // index into two arrays of four.
    ASSERT_EQ(records.size(), 4u);
    const LogLevel levels[] = {LogLevel::error, LogLevel::notice, LogLevel::info, LogLevel::debug};
    const char* messages[] = {"failed 1", "noted two", "info", "debug 4.5"};
    for (std::size_t index = 0; index < records.size(); ++index) {
        EXPECT_EQ(records[index].level, levels[index]) << index;
        EXPECT_EQ(records[index].subsystem, "com.vorlith.Test");
        EXPECT_EQ(records[index].category, "Store");
        EXPECT_EQ(records[index].message, messages[index]);
    }
    EXPECT_EQ(capture.messages(LogLevel::notice), std::vector<std::string>{"noted two"});
    EXPECT_TRUE(capture.contains("two"));
    EXPECT_FALSE(capture.contains("three"));
    capture.clear();
    EXPECT_TRUE(capture.messages().empty());
}

TEST(LoggerSink, SetSinkReturnsThePreviousAndNullRestoresTheSameDefault) {
    SinkRestorer restorer;
    auto first = std::make_shared<RecordingSink>();
    auto second = std::make_shared<RecordingSink>();
    Logger logger("com.vorlith.Test", "Sink");

    auto defaultSink = Logger::setSink(first);
    ASSERT_NE(defaultSink, nullptr);
    logger.notice("to first");
    EXPECT_EQ(Logger::setSink(second), first);
    logger.notice("to second");
    // This call returns the second sink and reinstalls the default; the next one then returns that
    // default. Comparing pointers shows that it is the same object as at the start, not a new one.
    EXPECT_EQ(Logger::setSink(nullptr), second);
    EXPECT_EQ(Logger::setSink(nullptr), defaultSink);

    EXPECT_EQ(first->messages, std::vector<std::string>{"to first"});
    EXPECT_EQ(second->messages, std::vector<std::string>{"to second"});
}

TEST(LoggerSink, NestedCapturesHandTheSinkBack) {
    Logger logger("com.vorlith.Test", "Nested");
    testing::CaptureLogSink outer;
    {
        testing::CaptureLogSink inner;
        logger.notice("inner");
        EXPECT_EQ(inner.messages(), std::vector<std::string>{"inner"});
    }
    logger.notice("outer");
    EXPECT_EQ(outer.messages(), std::vector<std::string>{"outer"});
}

TEST(LoggerSink, ConcurrentLoggingLosesNothingAndKeepsEachThreadsOrder) {
    constexpr int threadCount = 8;
    constexpr int recordsPerThread = 500;
    testing::CaptureLogSink capture;
    {
        // A jthread joins when destroyed, so leaving this block waits for all the threads before
        // the records are read.
        std::vector<std::jthread> threads;
        for (int thread = 0; thread < threadCount; ++thread) {
            // The number is captured by value because the loop goes on changing its variable while
            // the threads start.
            threads.emplace_back([thread] {
                Logger logger("com.vorlith.Test", "Thread " + std::to_string(thread));
                for (int index = 0; index < recordsPerThread; ++index) logger.info("{}", index);
            });
        }
    }

    std::map<std::string, std::vector<std::string>> messagesByThread;
    // The category is unique to a thread, so grouping by it undoes the interleaving. Records of
    // different threads may mix freely, but each group must read 0 to 499 in order.
    for (auto& record : capture.records()) messagesByThread[record.category].push_back(record.message);
    ASSERT_EQ(messagesByThread.size(), std::size_t{threadCount});
    std::vector<std::string> expected;
    for (int index = 0; index < recordsPerThread; ++index) expected.push_back(std::to_string(index));
    for (const auto& [category, messages] : messagesByThread) EXPECT_EQ(messages, expected) << category;
}

}  // namespace
}  // namespace vorlith::platform
