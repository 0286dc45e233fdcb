#include "platform/log/Logger.h"

#include "platform/log/JournalSink.h"
#include "platform/log/JournalStream.h"
#include "platform/log/StderrSink.h"

#include <unistd.h>

#include <mutex>
#include <utility>

namespace vorlith::platform {

namespace {

// Records go where the program's standard error goes: started by systemd (a session's
// launcher, an autostart unit) that is the journal, which then takes them with their fields;
// started from a terminal, or by a program that reads its output, they stay in that output.
std::shared_ptr<LogSink> makeDefaultSink() {
    std::shared_ptr<LogSink> stderrSink = StderrSink::fromEnvironment();
#ifdef VORLITH_HAVE_JOURNALD
    if (isJournalStream(STDERR_FILENO)) return std::make_shared<JournalSink>(std::move(stderrSink));
#endif
    return stderrSink;
}

// The process's sink. Never destroyed, so loggers used by other static objects' destructors
// still find it at exit.
struct SinkSlot {
    std::mutex mutex;
    const std::shared_ptr<LogSink> defaultSink = makeDefaultSink();
    std::shared_ptr<LogSink> current = defaultSink;
};

SinkSlot& sinkSlot() {
    static auto* slot = new SinkSlot;
    return *slot;
}

std::shared_ptr<LogSink> currentSink() {
    auto& slot = sinkSlot();
    std::lock_guard lock(slot.mutex);
    return slot.current;
}

}  // namespace

std::string formatLogMessage(std::string_view format, const std::vector<LogArgument>& arguments) {
    std::string message;
    message.reserve(format.size());
    std::size_t nextArgument = 0;
    for (std::size_t index = 0; index < format.size(); ++index) {
        char c = format[index];
        char following = index + 1 < format.size() ? format[index + 1] : '\0';
        if ((c == '{' && following == '{') || (c == '}' && following == '}')) {
            message += c;
            ++index;
        } else if (c == '{' && following == '}') {
            // A mark without an argument stays visible, so the missing value shows.
            message += nextArgument < arguments.size() ? std::string_view(arguments[nextArgument++].text()) : "{}";
            ++index;
        } else {
            message += c;
        }
    }
    return message;
}

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

std::shared_ptr<LogSink> Logger::setSink(std::shared_ptr<LogSink> sink) {
    auto& slot = sinkSlot();
    std::lock_guard lock(slot.mutex);
    return std::exchange(slot.current, sink ? std::move(sink) : slot.defaultSink);
}

void Logger::log(LogLevel level, LogFormat format, const std::vector<LogArgument>& arguments) const {
    // The sink is called outside the lock, so a slow sink holds up no thread that swaps
    // sinks, and a sink replaced meanwhile lives on until this record is written.
    auto sink = currentSink();
    sink->write(LogRecord{level, subsystem_, category_, formatLogMessage(format.text(), arguments)});
}

}  // namespace vorlith::platform
