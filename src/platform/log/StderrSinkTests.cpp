/*
 * Runs the sink against a temporary file in place of standard error and compares the exact bytes
 * written. One test covers the line layout at each level, the other the debug switch and text that
 * looks like a printf format.
 */
#include "platform/log/StderrSink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace vorlith::platform {
namespace {

// What a sink writing to a temporary file put there.
class WrittenLines {
public:
    // The file is null when tmpfile fails, and unique_ptr then skips fclose; the tests assert on
    // the stream before they write.
    WrittenLines() : file_(std::tmpfile(), &std::fclose) {}
    std::FILE* stream() const { return file_.get(); }
    std::string text() const {
        // Goes back to the start, and also meets the C rule that a stream must be repositioned
        // between writing and reading.
        std::rewind(file_.get());
        std::string text;
        char buffer[256];
        while (auto count = std::fread(buffer, 1, sizeof buffer, file_.get())) text.append(buffer, count);
        return text;
    }

private:
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file_;
};

TEST(StderrSink, WritesOneLinePerRecordWithCategoryAndLevel) {
    WrittenLines lines;
    ASSERT_NE(lines.stream(), nullptr);
    StderrSink sink(lines.stream(), true);
    sink.write({LogLevel::error, "com.vorlith.Test", "Store", "could not save"});
    sink.write({LogLevel::notice, "com.vorlith.Test", "Store", "saved"});
    sink.write({LogLevel::info, "com.vorlith.Test", "Scene", "loaded"});
    sink.write({LogLevel::debug, "com.vorlith.Test", "Scene", "frame 3"});
    EXPECT_EQ(lines.text(),
              "[Store] error: could not save\n"
              "[Store] notice: saved\n"
              "[Scene] info: loaded\n"
              "[Scene] debug: frame 3\n");
}

TEST(StderrSink, SkipsDebugUnlessAskedAndWritesPrintfMarksLiterally) {
    WrittenLines lines;
    ASSERT_NE(lines.stream(), nullptr);
    StderrSink sink(lines.stream(), false);
    sink.write({LogLevel::debug, "com.vorlith.Test", "Scene", "hidden"});
    // The marks must come out unchanged, as the sink passes the line to fwrite as data.
    sink.write({LogLevel::info, "com.vorlith.Test", "Import", "file %s%n%d.mp4"});
    EXPECT_EQ(lines.text(), "[Import] info: file %s%n%d.mp4\n");
}

}  // namespace
}  // namespace vorlith::platform
