#pragma once

#include "platform/runtime/Scheduler.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace vorlith::platform {

// How urgent a piece of background work is. User-initiated work (something the user is
// waiting for) is taken before utility work (scans, measurements, clean-ups).
enum class TaskPriority { utility, userInitiated };

// Runs work off the main thread.
class Workers {
public:
    virtual ~Workers() = default;
    // Runs `work` on some worker thread. Work of higher priority queued at the same time
    // starts first; work of one priority starts in the order it was submitted.
    virtual void submit(TaskPriority priority, std::function<void()> work) = 0;
};

// A small fixed pool of threads. Destroying it waits for the running work and drops the
// work that has not started.
class WorkerPool final : public Workers {
public:
    explicit WorkerPool(unsigned threadCount = 2);
    ~WorkerPool() override;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(TaskPriority priority, std::function<void()> work) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What a piece of background work produced: its value, or the exception it threw.
template <typename Result>
class BackgroundResult {
public:
    BackgroundResult(Result value) : value_(std::move(value)) {}
    BackgroundResult(std::exception_ptr error) : error_(std::move(error)) {}
    bool hasValue() const { return !error_; }
    // Rethrows the work's exception when it failed.
    Result& value() {
        if (error_) std::rethrow_exception(error_);
        return *value_;
    }
    std::exception_ptr error() const { return error_; }

private:
    // Optional so that results need not be default-constructible.
    std::optional<Result> value_;
    std::exception_ptr error_;
};

// Work that returns nothing still reports whether it threw.
template <>
class BackgroundResult<void> {
public:
    BackgroundResult() = default;
    BackgroundResult(std::exception_ptr error) : error_(std::move(error)) {}
    bool hasValue() const { return !error_; }
    // Rethrows the work's exception when it failed.
    void value() const {
        if (error_) std::rethrow_exception(error_);
    }
    std::exception_ptr error() const { return error_; }

private:
    std::exception_ptr error_;
};

// Runs `work` on `workers` and hands its result (or the exception it threw) to
// `completion` on the main thread through `scheduler`, as a `BackgroundResult&`.
// `scheduler` must outlive the work. The work, its completion and its result may be
// move-only: they travel between threads inside one shared block, because
// std::function only holds copyable callables. The work is destroyed on the worker
// thread once it has run, and the completion on the main thread, so whatever each
// captured is released on the thread that used it.
template <typename Work, typename Completion>
void runInBackground(Workers& workers, Scheduler& scheduler, TaskPriority priority, Work work, Completion completion) {
    using Result = std::invoke_result_t<Work&>;
    static_assert(!std::is_reference_v<Result>,
                  "background work must return a value: a reference would dangle on the main thread");

    struct Job {
        std::optional<Work> work;
        Completion completion;
        std::optional<BackgroundResult<Result>> result;
    };
    auto job = std::make_shared<Job>(Job{std::move(work), std::move(completion), std::nullopt});

    workers.submit(priority, [&scheduler, job]() mutable {
        try {
            if constexpr (std::is_void_v<Result>) {
                (*job->work)();
                job->result.emplace();
            } else {
                job->result.emplace((*job->work)());
            }
        } catch (...) {
            job->result.emplace(std::current_exception());
        }
        job->work.reset();
        // Handing over the only reference keeps the completion from being destroyed here.
        scheduler.post([job = std::move(job)]() { job->completion(*job->result); });
    });
}

}  // namespace vorlith::platform
