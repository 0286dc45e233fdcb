/*
 * Keeps log records in memory by taking the place of the logger's sink for as long as the object
 * lives. The inner Sink guards its list with a mutex, since records may be written from several
 * threads, and the queries outside work on copies of that list.
 */
#include "testing/CaptureLogSink.h"

namespace vorlith::testing {

class CaptureLogSink::Sink final : public platform::LogSink {
public:
    void write(const platform::LogRecord& record) override {
        std::lock_guard lock(mutex_);
        records_.push_back(record);
    }

    std::vector<platform::LogRecord> records() const {
        std::lock_guard lock(mutex_);
        // The copy is made while the lock is still held.
        return records_;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        records_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<platform::LogRecord> records_;
};

// sink_ has to be initialised first, as it is passed to setSink(), which hands back the sink to
// restore.
CaptureLogSink::CaptureLogSink() : sink_(std::make_shared<Sink>()), previous_(platform::Logger::setSink(sink_)) {}

// Nested captures have to end in reverse order, or an ended one is put back.
CaptureLogSink::~CaptureLogSink() { platform::Logger::setSink(std::move(previous_)); }

std::vector<platform::LogRecord> CaptureLogSink::records() const { return sink_->records(); }

std::vector<std::string> CaptureLogSink::messages() const {
    std::vector<std::string> messages;
    // Moves out of the copy; the sink's own records stay whole.
    for (auto& record : sink_->records()) messages.push_back(std::move(record.message));
    return messages;
}

std::vector<std::string> CaptureLogSink::messages(platform::LogLevel level) const {
    std::vector<std::string> messages;
    for (auto& record : sink_->records()) {
        if (record.level == level) messages.push_back(std::move(record.message));
    }
    return messages;
}

bool CaptureLogSink::contains(std::string_view fragment) const {
    for (const auto& record : sink_->records()) {
        if (record.message.find(fragment) != std::string::npos) return true;
    }
    return false;
}

void CaptureLogSink::clear() { sink_->clear(); }

}  // namespace vorlith::testing
