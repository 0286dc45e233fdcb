/*
 * Runs work on a limited set of threads with a chosen stack size while the caller waits. run
 * queues a job, starting a worker if needed, workerMain executes it, and the outcome returns to
 * the caller, exceptions included. One mutex guards the shared state, and two conditions signal
 * new jobs and finished ones.
 */
#include "core/shader/WETranslatorPool.h"

#include "core/shader/WEShaderError.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace vorlith {

namespace {

struct Job {
    std::function<void()> work;
    std::exception_ptr failure;
    bool done = false;
};

}  // namespace

struct WETranslatorPool::State {
    std::mutex mutex;
    std::condition_variable jobsChanged;
    std::condition_variable jobDone;
    std::deque<std::shared_ptr<Job>> queue;
    std::size_t maxWorkers = 1;
    std::size_t workers = 0;
    // Counts workers waiting for a job, including those woken but not yet holding the mutex.
    std::size_t idle = 0;
    bool stopping = false;
    bool failStarts = false;
};

namespace {

void* workerMain(void* raw) {
    auto* state = static_cast<WETranslatorPool::State*>(raw);
    std::unique_lock lock(state->mutex);
    for (;;) {
        ++state->idle;
        state->jobsChanged.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
        --state->idle;
        // An empty queue here means the pool is stopping. Jobs still queued are finished first.
        if (state->queue.empty()) break;
        const std::shared_ptr<Job> job = state->queue.front();
        state->queue.pop_front();
        // The lock is released during the work so that other jobs can be queued and run meanwhile.
        lock.unlock();
        try {
            job->work();
        } catch (...) {
            job->failure = std::current_exception();
        }
        lock.lock();
        job->done = true;
        state->jobDone.notify_all();
    }
    --state->workers;
    // Wakes the destructor, which waits for the count to reach zero before it frees the state.
    state->jobDone.notify_all();
    return nullptr;
}

}  // namespace

// Between 2 and 8 workers: an unknown core count of 0 gives 2, and 16 cores give 8.
WETranslatorPool& WETranslatorPool::shared() {
    // Never destroyed: detached workers may still wait on it while the process exits.
    static WETranslatorPool* const pool =
        new WETranslatorPool(std::max<std::size_t>(2, std::min<std::size_t>(8, std::thread::hardware_concurrency())));
    return *pool;
}

WETranslatorPool::WETranslatorPool(std::size_t maxWorkers) : state_(new State) {
    state_->maxWorkers = std::max<std::size_t>(1, maxWorkers);
}

WETranslatorPool::~WETranslatorPool() {
    {
        std::unique_lock lock(state_->mutex);
        state_->stopping = true;
        state_->jobsChanged.notify_all();
        state_->jobDone.wait(lock, [&] { return state_->workers == 0; });
    }
    delete state_;
}

void WETranslatorPool::failThreadStartsForTesting(bool fail) {
    const std::lock_guard lock(state_->mutex);
    state_->failStarts = fail;
}

void WETranslatorPool::run(const std::function<void()>& work) {
    auto job = std::make_shared<Job>();
    job->work = work;
    std::unique_lock lock(state_->mutex);
    // Queued jobs already claim idle workers. With one idle and one queued, a new job needs
    // another thread; with one idle and none queued it does not.
    if (state_->idle <= state_->queue.size() && state_->workers < state_->maxWorkers) {
        bool started = false;
        if (!state_->failStarts) {
            pthread_attr_t attributes;
            if (pthread_attr_init(&attributes) == 0) {
                pthread_t thread;
                if (pthread_attr_setstacksize(&attributes, stackBytes) == 0 &&
                    pthread_create(&thread, &attributes, workerMain, state_) == 0) {
                    pthread_detach(thread);
                    started = true;
                    // The mutex is still held, so the new worker cannot touch the state before it
                    // is counted.
                    ++state_->workers;
                }
                pthread_attr_destroy(&attributes);
            }
        }
        // A failed start matters only without workers; otherwise an existing one takes the job.
        if (!started && state_->workers == 0) throw WEShaderError("could not start a translator thread");
    }
    state_->queue.push_back(job);
    state_->jobsChanged.notify_one();
    // All callers share this condition, so each checks its own job.
    state_->jobDone.wait(lock, [&] { return job->done; });
    lock.unlock();
    if (job->failure) std::rethrow_exception(job->failure);
}

}  // namespace vorlith
