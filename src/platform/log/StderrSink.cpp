#include "platform/log/StderrSink.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace vorlith::platform {

namespace {

std::string_view levelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "debug";
        case LogLevel::info: return "info";
        case LogLevel::notice: return "notice";
        case LogLevel::error: return "error";
    }
    return "unknown";
}

}  // namespace

StderrSink::StderrSink(std::FILE* stream, bool writesDebug) : stream_(stream), writesDebug_(writesDebug) {}

std::shared_ptr<StderrSink> StderrSink::fromEnvironment() {
    return std::make_shared<StderrSink>(stderr, std::getenv("VORLITH_DEBUG_LOG") != nullptr);
}

void StderrSink::write(const LogRecord& record) {
    if (record.level == LogLevel::debug && !writesDebug_) return;
    std::string line;
    line.reserve(record.category.size() + record.message.size() + 16);
    line += '[';
    line += record.category;
    line += "] ";
    line += levelName(record.level);
    line += ": ";
    line += record.message;
    line += '\n';
    // One call per line: stdio locks the stream for it, so lines from several threads
    // never interleave. The text goes out as data, never as a format.
    std::fwrite(line.data(), 1, line.size(), stream_);
    std::fflush(stream_);
}

}  // namespace vorlith::platform
