#pragma once

#include "platform/log/Logger.h"

namespace vorlith::platform {

// Sends records to journald with the subsystem and category as fields of their own, so
// `journalctl VORLITH_CATEGORY=Core` filters the way the unified log's predicates do.
// Only built when libsystemd was found.
class JournalSink final : public LogSink {
public:
    // `fallback` takes the records journald refuses (its socket gone, a full buffer), so
    // nothing is lost silently.
    explicit JournalSink(std::shared_ptr<LogSink> fallback);

    void write(const LogRecord& record) override;

private:
    std::shared_ptr<LogSink> fallback_;
};

}  // namespace vorlith::platform
