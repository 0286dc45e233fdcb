#pragma once

#include <charconv>
#include <concepts>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith::platform {

enum class LogLevel { debug, info, notice, error };

struct LogRecord {
    LogLevel level;
    std::string subsystem;
    std::string category;
    std::string message;
};

// Where log records go. Sinks are called from any thread and must be thread-safe.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

// A log format: always a string literal written in the code, never text from outside,
// so user text can only ever be an argument. `{}` stands for the next argument.
class LogFormat {
public:
    template <std::size_t N>
    consteval LogFormat(const char (&text)[N]) : text_(text, N - 1) {}
    std::string_view text() const { return text_; }

private:
    std::string_view text_;
};

// One argument of a log line, already turned into text.
class LogArgument {
public:
    LogArgument(std::string_view text) : text_(text) {}
    LogArgument(const std::string& text) : text_(text) {}
    LogArgument(const char* text) : text_(text ? text : "(null)") {}
    LogArgument(const std::filesystem::path& path) : text_(path.string()) {}
    LogArgument(bool value) : text_(value ? "true" : "false") {}
    template <typename Number>
    requires(std::integral<Number> || std::floating_point<Number>) &&
        (!std::same_as<Number, bool>)&&(!std::same_as<Number, char>)LogArgument(Number value) {
        char buffer[64];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        text_.assign(buffer, result.ptr);
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Substitutes `arguments` for the `{}` marks of `format`, in order. `{{` and `}}` write a
// brace; marks without an argument stay as they are, arguments without a mark are dropped.
std::string formatLogMessage(std::string_view format, const std::vector<LogArgument>& arguments);

// A logger of one subsystem and category, in the manner of the platform's unified log:
// records go to journald when the process's standard error is the journal's stream, else to
// standard error, or to the sink set with `setSink` (tests capture records that way).
class Logger {
public:
    Logger(std::string subsystem, std::string category);

    template <typename... Arguments>
    void error(LogFormat format, const Arguments&... arguments) const {
        log(LogLevel::error, format, {LogArgument(arguments)...});
    }
    // The default level: notices that should stay in the log.
    template <typename... Arguments>
    void notice(LogFormat format, const Arguments&... arguments) const {
        log(LogLevel::notice, format, {LogArgument(arguments)...});
    }
    template <typename... Arguments>
    void info(LogFormat format, const Arguments&... arguments) const {
        log(LogLevel::info, format, {LogArgument(arguments)...});
    }
    template <typename... Arguments>
    void debug(LogFormat format, const Arguments&... arguments) const {
        log(LogLevel::debug, format, {LogArgument(arguments)...});
    }

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    // Replaces the process's sink; null restores the default (journald or standard
    // error). Returns the previous sink.
    static std::shared_ptr<LogSink> setSink(std::shared_ptr<LogSink> sink);

private:
    void log(LogLevel level, LogFormat format, const std::vector<LogArgument>& arguments) const;

    std::string subsystem_;
    std::string category_;
};

}  // namespace vorlith::platform
