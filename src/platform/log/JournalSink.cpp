#include "platform/log/JournalSink.h"

#ifdef VORLITH_HAVE_JOURNALD

// The call site would be this file for every record; it says nothing.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

#include <syslog.h>
#include <cerrno>

namespace vorlith::platform {

namespace {

int priority(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return LOG_DEBUG;
        case LogLevel::info: return LOG_INFO;
        case LogLevel::notice: return LOG_NOTICE;
        case LogLevel::error: return LOG_ERR;
    }
    return LOG_NOTICE;
}

}  // namespace

JournalSink::JournalSink(std::shared_ptr<LogSink> fallback) : fallback_(std::move(fallback)) {}

void JournalSink::write(const LogRecord& record) {
    // Every field is "NAME=%s" with the text as the argument: messages carry user text
    // (file names, titles) that must never be read as a format.
    int result = sd_journal_send("MESSAGE=%s", record.message.c_str(),                   //
                                 "PRIORITY=%i", priority(record.level),                  //
                                 "SYSLOG_IDENTIFIER=%s", program_invocation_short_name,  //
                                 "VORLITH_SUBSYSTEM=%s", record.subsystem.c_str(),       //
                                 "VORLITH_CATEGORY=%s", record.category.c_str(),         //
                                 nullptr);
    if (result < 0 && fallback_) fallback_->write(record);
}

}  // namespace vorlith::platform

#endif
