#include "platform/runtime/Workers.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace vorlith::platform {

struct WorkerPool::Impl {
    std::mutex mutex;
    std::condition_variable workArrived;
    // One queue per priority: work is taken from the user-initiated queue while it holds
    // any, and each queue is first in, first out.
    std::deque<std::function<void()>> userInitiated;
    std::deque<std::function<void()>> utility;
    bool stopping = false;
    std::vector<std::thread> threads;

    void workLoop();
};

void WorkerPool::Impl::workLoop() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex);
            workArrived.wait(lock, [this] { return stopping || !userInitiated.empty() || !utility.empty(); });
            if (stopping) return;
            auto& queue = userInitiated.empty() ? utility : userInitiated;
            work = std::move(queue.front());
            queue.pop_front();
        }
        work();
    }
}

WorkerPool::WorkerPool(unsigned threadCount) : impl_(std::make_unique<Impl>()) {
    threadCount = std::max(threadCount, 1u);
    impl_->threads.reserve(threadCount);
    for (unsigned index = 0; index < threadCount; ++index) {
        impl_->threads.emplace_back([impl = impl_.get()] { impl->workLoop(); });
        // Names show in debuggers and `top -H`; at most 15 characters.
        pthread_setname_np(impl_->threads.back().native_handle(), "VorlithWorker");
    }
}

WorkerPool::~WorkerPool() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        dropped.swap(impl_->userInitiated);
        for (auto& work : impl_->utility) dropped.push_back(std::move(work));
        impl_->utility.clear();
    }
    impl_->workArrived.notify_all();
    // Outside the lock: destroying a piece of work may run arbitrary destructors, which may
    // even submit more work (dropped too, as the pool is stopping).
    dropped.clear();
    for (auto& thread : impl_->threads) thread.join();
}

void WorkerPool::submit(TaskPriority priority, std::function<void()> work) {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping) return;
        (priority == TaskPriority::userInitiated ? impl_->userInitiated : impl_->utility).push_back(std::move(work));
    }
    impl_->workArrived.notify_one();
}

}  // namespace vorlith::platform
