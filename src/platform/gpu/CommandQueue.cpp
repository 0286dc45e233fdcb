#include "platform/gpu/CommandQueue.h"

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/Device.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace vorlith::platform::gpu {

struct CommandQueue::State {
    std::shared_ptr<Device> device;
    std::mutex mutex;
    std::condition_variable_any changed;
    std::deque<std::shared_ptr<CommandBuffer>> pending;
};

CommandQueue::CommandQueue(std::shared_ptr<Device> device) : state_(std::make_shared<State>()) {
    state_->device = std::move(device);
    // The thread owns the state too: the queue may be released on this very thread, when
    // the last command buffer that held it completes.
    thread_ = std::jthread([state = state_](std::stop_token stop) {
        for (;;) {
            std::shared_ptr<CommandBuffer> buffer;
            {
                std::unique_lock lock(state->mutex);
                state->changed.wait(lock, stop, [&] { return !state->pending.empty(); });
                if (state->pending.empty()) return;
                buffer = std::move(state->pending.front());
                state->pending.pop_front();
            }
            state->device->faults().awaitCompletionRelease(stop);
            buffer->complete(*state->device);
        }
    });
}

CommandQueue::~CommandQueue() {
    thread_.request_stop();
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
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
    }
    state_->changed.notify_all();
}

}  // namespace vorlith::platform::gpu
