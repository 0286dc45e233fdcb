#pragma once

#include <memory>
#include <thread>

namespace vorlith::platform::gpu {

class CommandBuffer;
class Device;

// Runs committed command buffers in commit order on its own completion thread, which also
// runs their completed handlers, so handlers never run on the thread that committed.
class CommandQueue final : public std::enable_shared_from_this<CommandQueue> {
public:
    ~CommandQueue();
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    // None when the device cannot make one (an injected fault).
    std::shared_ptr<CommandBuffer> makeCommandBuffer();
    Device& device() const;

private:
    friend class Device;
    friend class CommandBuffer;
    struct State;
    static bool serve(std::shared_ptr<State> state, const std::stop_token& stop);

    explicit CommandQueue(std::shared_ptr<Device> device);
    void enqueue(std::shared_ptr<CommandBuffer> buffer);

    std::shared_ptr<State> state_;
    std::jthread thread_;
};

}  // namespace vorlith::platform::gpu
