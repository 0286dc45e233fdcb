#pragma once

#include "platform/log/Logger.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorlith::testing {

// Captures log records for the life of the object (installs itself as the process's sink
// and puts the previous one back when destroyed).
class CaptureLogSink {
public:
    CaptureLogSink();
    ~CaptureLogSink();
    CaptureLogSink(const CaptureLogSink&) = delete;
    CaptureLogSink& operator=(const CaptureLogSink&) = delete;

    std::vector<platform::LogRecord> records() const;
    // The messages of the records at `level` (or of all records), in order.
    std::vector<std::string> messages() const;
    std::vector<std::string> messages(platform::LogLevel level) const;
    bool contains(std::string_view fragment) const;
    void clear();

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<platform::LogSink> previous_;
};

}  // namespace vorlith::testing
