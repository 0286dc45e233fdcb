#pragma once

#include "platform/log/Logger.h"

#include <cstdio>

namespace vorlith::platform {

// Writes each record to a stream as one line, "[category] level: message". Used wherever
// standard error is not the journal's stream (terminals, CI, a test's capture).
class StderrSink final : public LogSink {
public:
    // Debug records are skipped unless `writesDebug`: they are for developers, who ask
    // for them with VORLITH_DEBUG_LOG.
    StderrSink(std::FILE* stream, bool writesDebug);

    // Standard error, with debug records when VORLITH_DEBUG_LOG is set.
    static std::shared_ptr<StderrSink> fromEnvironment();

    void write(const LogRecord& record) override;

private:
    std::FILE* stream_;
    bool writesDebug_;
};

}  // namespace vorlith::platform
