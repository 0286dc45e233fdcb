#include "platform/gpu/CommandQueue.h"

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/Device.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace vorlith::platform::gpu {
namespace {

// Work of the completion threads, of every queue: each buffer committed until it is let go,
// and each thread that outlived its queue until it has let the device go. The program's exit waits for them (within a
// bound): the last holder of a device lets the driver go, and a driver let go on one thread while another runs the exit
// handlers tears the driver down under them.
class CompletionWork {
public:
    static CompletionWork& all() {
        // Never destroyed: a thread may end after the exit handlers have run.
        static CompletionWork* threads = [] {
            auto* made = new CompletionWork;
            std::atexit([] { all().awaitNone(std::chrono::seconds(5)); });
            return made;
        }();
        return *threads;
    }

    void started() {
        std::lock_guard lock(mutex_);
        ++working_;
    }

    void ended() {
        {
            std::lock_guard lock(mutex_);
            --working_;
        }
        changed_.notify_all();
    }

private:
    void awaitNone(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return working_ == 0; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int working_ = 0;
};

}  // namespace

struct CommandQueue::State {
    std::shared_ptr<Device> device;
    std::mutex mutex;
    std::condition_variable_any changed;
    std::deque<std::shared_ptr<CommandBuffer>> pending;
    // Set by the queue let go on its own thread, which then holds this state alone.
    bool outlived = false;
};

// The completion thread's work. Returns whether the queue was let go on this thread, which
// then still counts as working until `state` (and with it the device) is let go.
bool CommandQueue::serve(std::shared_ptr<State> state, const std::stop_token& stop) {
    for (;;) {
        std::shared_ptr<CommandBuffer::Finish> finish;
        {
            std::shared_ptr<CommandBuffer> buffer;
            {
                std::unique_lock lock(state->mutex);
                state->changed.wait(lock, stop, [&] { return !state->pending.empty(); });
                if (state->pending.empty()) return state->outlived;
                buffer = std::move(state->pending.front());
                state->pending.pop_front();
            }
            state->device->faults().awaitCompletionRelease(stop);
            finish = buffer->complete(*state->device);
        }
        // The buffer is let go, and with it perhaps the queue: only a buffer nobody waits on
        // can have been the last to hold it.
        finish->markDone();
        if (!state->outlived) CompletionWork::all().ended();
    }
}

CommandQueue::CommandQueue(std::shared_ptr<Device> device) : state_(std::make_shared<State>()) {
    state_->device = std::move(device);
    CompletionWork::all();
    // The thread owns the state too: the queue may be released on this very thread, when
    // the last command buffer that held it completes.
    thread_ = std::jthread([state = state_](std::stop_token stop) mutable {
        if (serve(std::move(state), stop)) CompletionWork::all().ended();
    });
}

CommandQueue::~CommandQueue() {
    thread_.request_stop();
    if (thread_.get_id() == std::this_thread::get_id()) {
        // Let go by the last buffer on this very thread: that buffer's work stays counted
        // until the thread has let the device go.
        state_->outlived = true;
        thread_.detach();
    }
}

std::shared_ptr<CommandBuffer> CommandQueue::makeCommandBuffer() {
    if (state_->device->faults().shouldFail(FaultKind::commandBuffer)) return nullptr;
    return std::shared_ptr<CommandBuffer>(new CommandBuffer(shared_from_this()));
}

Device& CommandQueue::device() const { return *state_->device; }

void CommandQueue::enqueue(std::shared_ptr<CommandBuffer> buffer) {
    {
        std::lock_guard lock(state_->mutex);
        state_->pending.push_back(std::move(buffer));
        CompletionWork::all().started();
    }
    state_->changed.notify_all();
}

}  // namespace vorlith::platform::gpu
