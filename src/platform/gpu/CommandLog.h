#pragma once

#include <charconv>
#include <concepts>
#include <string>
#include <vector>

namespace vorlith::platform::gpu {

// The readable record of what a command buffer was asked to do: one line per pass, binding,
// draw, copy and present, written when the command is recorded. Tests compare it whole; it
// stays readable after completion, when the resources it names have been released.
class CommandLog {
public:
    void append(std::string line) { lines_.push_back(std::move(line)); }
    const std::vector<std::string>& lines() const { return lines_; }
    bool empty() const { return lines_.empty(); }
    // The lines joined, each followed by a newline.
    std::string text() const;

private:
    std::vector<std::string> lines_;
};

// Numbers in log lines, independent of the C locale.
template <typename Number>
requires std::integral<Number> || std::floating_point<Number> std::string logNumber(Number value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace vorlith::platform::gpu
