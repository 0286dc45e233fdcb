#include "core/still/StillRowBands.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace vorlith {

namespace {

// One call of `run`: its bands are claimed one at a time by whichever thread asks first.
struct Job {
    const std::function<void(std::int64_t, std::int64_t)>* work = nullptr;
    std::int64_t first = 0;
    std::int64_t end = 0;
    std::int64_t firstBand = 0;
    std::int64_t bands = 0;
    std::atomic<std::int64_t> next{0};
    std::atomic<std::int64_t> done{0};
    std::mutex failureMutex;
    std::exception_ptr failure;

    // Takes bands until none is left. A helper that comes late finds none and never calls
    // `work`, so the caller may return (and `work` end) once every band is done.
    void takeBands() {
        for (;;) {
            const std::int64_t index = next.fetch_add(1);
            if (index >= bands) return;
            const std::int64_t band = firstBand + index;
            const std::int64_t from = std::max(first, band * StillRowBands::rowsPerBand);
            const std::int64_t to = std::min(end, (band + 1) * StillRowBands::rowsPerBand);
            try {
                (*work)(from, to);
            } catch (...) {
                const std::lock_guard lock(failureMutex);
                if (!failure) failure = std::current_exception();
            }
            if (done.fetch_add(1) + 1 == bands) done.notify_all();
        }
    }

    void waitForAll() {
        for (std::int64_t seen = done.load(); seen < bands; seen = done.load()) done.wait(seen);
    }
};

// The renderer's helper threads: started when first needed, then kept for the life of the
// process (never destroyed, so no exit path waits for them).
class Helpers {
public:
    static Helpers& shared() {
        static Helpers* const helpers = new Helpers;
        return *helpers;
    }

    // Asks up to `count` helpers to take bands of `job`.
    void offer(const std::shared_ptr<Job>& job, unsigned count) {
        {
            const std::lock_guard lock(mutex_);
            startUpTo(count);
            for (unsigned i = 0; i < std::min(count, started_); ++i) queue_.push_back(job);
        }
        jobArrived_.notify_all();
    }

private:
    void startUpTo(unsigned count) {
        while (started_ < std::min(count, StillRowBands::maximumThreads - 1)) {
            try {
                std::thread thread([this] { loop(); });
                // Names show in debuggers and `top -H`; at most 15 characters.
                pthread_setname_np(thread.native_handle(), "VorlithStill");
                thread.detach();
            } catch (const std::system_error&) {
                // The caller takes every band it is not helped with.
                return;
            }
            ++started_;
        }
    }

    void loop() {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(mutex_);
                jobArrived_.wait(lock, [this] { return !queue_.empty(); });
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            job->takeBands();
        }
    }

    std::mutex mutex_;
    std::condition_variable jobArrived_;
    std::deque<std::shared_ptr<Job>> queue_;
    unsigned started_ = 0;
};

}  // namespace

StillRowBands::StillRowBands(unsigned threads) : threads_(std::clamp(threads, 1u, maximumThreads)) {}

unsigned StillRowBands::defaultThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, maximumThreads); }

void StillRowBands::run(std::int64_t first, std::int64_t end,
                        const std::function<void(std::int64_t, std::int64_t)>& work) const {
    if (first >= end) return;
    auto job = std::make_shared<Job>();
    job->work = &work;
    job->first = first;
    job->end = end;
    job->firstBand = bandOf(first);
    job->bands = bandOf(end - 1) - job->firstBand + 1;
    const auto helpers = static_cast<unsigned>(std::min<std::int64_t>(threads_ - 1, job->bands - 1));
    if (helpers > 0) Helpers::shared().offer(job, helpers);
    job->takeBands();
    job->waitForAll();
    if (job->failure) std::rethrow_exception(job->failure);
}

}  // namespace vorlith
