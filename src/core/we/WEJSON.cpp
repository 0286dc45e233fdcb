#include "core/we/WEJSON.h"

#include "core/we/WEJSONParser.h"

#include <nlohmann/json.hpp>

#include <pthread.h>

#include <atomic>
#include <cstddef>

namespace vorlith {

namespace {

// Documents with more opening brackets than this are parsed on a thread of their own with
// a large stack, so that whatever the parse needs never competes with the caller's stack
// (which may be a small worker stack).
constexpr int kInlineBracketLimit = 32;
constexpr std::size_t kWorkerStackBytes = 0x400000;

std::atomic<std::uint64_t> workerParses{0};

// Counts '{' and '[' anywhere (inside strings and comments too), stopping as soon as the
// limit is passed, so a long document is not scanned to its end.
bool hasManyBrackets(std::string_view text) {
    int count = 0;
    for (const char c : text) {
        if (c == '{' || c == '[') {
            if (++count > kInlineBracketLimit) return true;
        }
    }
    return false;
}

struct WorkerJob {
    std::string_view text;
    WEJSON::Options options;
    std::optional<nlohmann::json> result;
};

void* runWorker(void* argument) {
    auto* job = static_cast<WorkerJob*>(argument);
    job->result = WEJSONParser::parse(job->text, job->options);
    workerParses.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
}

// Parses on a new thread with a 4 MiB stack and waits for it; joining orders the
// worker's write of the result before the caller's read. False when no thread could be
// started.
bool parseOnWorker(WorkerJob& job) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    bool started = false;
    if (pthread_attr_setstacksize(&attributes, kWorkerStackBytes) == 0) {
        pthread_t thread;
        if (pthread_create(&thread, &attributes, runWorker, &job) == 0) {
            started = true;
            pthread_join(thread, nullptr);
        }
    }
    pthread_attr_destroy(&attributes);
    return started;
}

}  // namespace

std::optional<nlohmann::json> WEJSON::object(std::string_view text, Options options) {
    if (hasManyBrackets(text)) {
        WorkerJob job{text, options, std::nullopt};
        // The parser keeps its own stack, so parsing inline is safe when the system
        // cannot give us a thread.
        if (parseOnWorker(job)) return std::move(job.result);
    }
    return WEJSONParser::parse(text, options);
}

std::optional<nlohmann::json> WEJSON::object(std::span<const std::uint8_t> bytes, Options options) {
    return object(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), options);
}

std::uint64_t WEJSONParser::workerParseCount() { return workerParses.load(std::memory_order_relaxed); }

}  // namespace vorlith
