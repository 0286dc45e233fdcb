#pragma once

#include "platform/gpu/Command.h"
#include "platform/gpu/CommandLog.h"
#include "platform/gpu/Drawable.h"
#include "platform/gpu/GpuError.h"
#include "platform/gpu/RenderPassDescriptor.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorlith::platform::gpu {

class BlitCommandEncoder;
class CommandQueue;
class Device;
class RenderCommandEncoder;

enum class CommandBufferStatus { notEnqueued, committed, completed, error };

// A command buffer owned by its caller until commit, then also by its queue until it
// completes. Recording checks every rule; the first broken rule is kept and the buffer then
// completes with it as its error, without executing. Calls that come after commit cannot
// be carried that way and go to the device's uncaptured-error handler.
class CommandBuffer final : public std::enable_shared_from_this<CommandBuffer> {
public:
    using CompletedHandler = std::function<void(CommandBuffer&)>;

    ~CommandBuffer();
    CommandBuffer(const CommandBuffer&) = delete;
    CommandBuffer& operator=(const CommandBuffer&) = delete;

    // None when another encoder is still open (an error), the pass is invalid (an error)
    // or the device cannot make one (an injected fault).
    std::unique_ptr<RenderCommandEncoder> makeRenderCommandEncoder(const RenderPassDescriptor& pass);
    std::unique_ptr<BlitCommandEncoder> makeBlitCommandEncoder();
    // Shows the drawable once this buffer has run.
    void present(const std::shared_ptr<Drawable>& drawable);
    // Runs once, on the queue's completion thread, after the buffer completed, in the order
    // added. Must be added before commit.
    void addCompletedHandler(CompletedHandler handler);
    void commit();

    void waitUntilCompleted();
    // False when the buffer had not completed (handlers run, resources released) in time.
    [[nodiscard]] bool waitUntilCompleted(std::chrono::milliseconds limit);

    CommandBufferStatus status() const;
    // The first broken rule or the execution failure; none before completion or on success.
    std::shared_ptr<const GpuError> error() const;
    // Host clock seconds (CLOCK_MONOTONIC) around execution; 0 before completion.
    double gpuStartTime() const;
    double gpuEndTime() const;
    // Read it on the recording thread, or after completion.
    const CommandLog& log() const { return log_; }
    Device& device() const;

    // For encoders.
    void recordError(const std::string& message);
    void record(Command command, std::string logLine);
    void logLine(std::string line) { log_.append(std::move(line)); }
    void encoderEnded(const void* encoder);
    bool isOpenEncoder(const void* encoder) const { return openEncoder_ == encoder; }
    // False (after reporting) when the buffer was already committed.
    [[nodiscard]] bool checkRecording(std::string_view call);

private:
    friend class CommandQueue;

    // The end of the work as waiters see it. The completion thread marks it done only once it
    // has let go of the buffer, so that a waiter is then the last to hold the buffer, and what
    // the waiter lets go next (the queue, the device) goes on the waiter's own thread.
    struct Finish {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        void markDone();
    };

    explicit CommandBuffer(std::shared_ptr<CommandQueue> queue);
    [[nodiscard]] bool openEncoder(std::string_view call);
    // False (after reporting) when the buffer was never committed.
    [[nodiscard]] bool checkCommittedForWait();
    // Runs the commands and the handlers; returns the finish for the caller to mark done.
    std::shared_ptr<Finish> complete(Device& device);

    std::shared_ptr<CommandQueue> queue_;
    // Recording state, touched only by the recording thread before commit and by the
    // completion thread after it.
    std::vector<Command> commands_;
    CommandLog log_;
    std::optional<std::string> firstError_;
    const void* openEncoder_ = nullptr;
    std::vector<CompletedHandler> handlers_;

    const std::shared_ptr<Finish> finish_ = std::make_shared<Finish>();
    mutable std::mutex mutex_;
    bool committed_ = false;
    CommandBufferStatus status_ = CommandBufferStatus::notEnqueued;
    std::shared_ptr<const GpuError> error_;
    double gpuStartTime_ = 0;
    double gpuEndTime_ = 0;
};

}  // namespace vorlith::platform::gpu
