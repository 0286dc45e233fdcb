/*
 * Collects validated commands and a matching text log, then runs them once through the device and
 * reports the outcome. At most one encoder is open at a time, tracked by `openEncoder_`; rule
 * breaches during recording are kept in `firstError_` and surface only in `complete`. `commit`
 * closes recording and hands the buffer to its queue. `complete` then executes, publishes the
 * result under `mutex_` and runs the handlers, while waiters sleep on the separate `Finish` object
 * until `markDone`.
 */
#include "platform/gpu/CommandBuffer.h"

#include "platform/base/BuildInfo.h"
#include "platform/gpu/BlitCommandEncoder.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/RenderCommandEncoder.h"
#include "platform/log/Logger.h"

namespace vorlith::platform::gpu {
namespace {

// A steady clock never runs backwards, so differences between two readings are valid; the value is
// not a time of day.
double hostSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string clearText(const ClearColor& color) {
    return "(" + logNumber(color.red) + "," + logNumber(color.green) + "," + logNumber(color.blue) + "," +
           logNumber(color.alpha) + ")";
}

}  // namespace

CommandBuffer::CommandBuffer(std::shared_ptr<CommandQueue> queue) : queue_(std::move(queue)) {}

CommandBuffer::~CommandBuffer() {
    // Work recorded and never committed is a leak in the caller: whatever it meant to get
    // back in a completed handler never comes.
    if (!committed_ && !log_.empty()) {
        queue_->device().reportUncapturedError(ValidationError("a command buffer with " +
                                                               logNumber(log_.lines().size()) +
                                                               " recorded commands was released without commit"));
    }
}

Device& CommandBuffer::device() const { return queue_->device(); }

// The flag is copied under the lock and the report made after releasing it, so code reached by the
// report can still call `status()` or `error()` on this buffer.
bool CommandBuffer::checkRecording(std::string_view call) {
    bool committed = false;
    {
        std::lock_guard lock(mutex_);
        committed = committed_;
    }
    if (!committed) return true;
    device().reportUncapturedError(ValidationError(std::string(call) + " on a committed command buffer"));
    return false;
}

// Only the first error is kept. Its presence makes `complete` skip execution altogether, including
// commands that were valid.
void CommandBuffer::recordError(const std::string& message) {
    if (!firstError_) firstError_ = message;
}

void CommandBuffer::record(Command command, std::string logLine) {
    commands_.push_back(std::move(command));
    log_.append(std::move(logLine));
}

// The comparison keeps an encoder that is no longer the open one from clearing another encoder's
// place.
void CommandBuffer::encoderEnded(const void* encoder) {
    if (openEncoder_ == encoder) openEncoder_ = nullptr;
}

bool CommandBuffer::openEncoder(std::string_view call) {
    if (openEncoder_) {
        recordError(std::string(call) + " while another encoder of the command buffer is open");
        return false;
    }
    return true;
}

std::unique_ptr<RenderCommandEncoder> CommandBuffer::makeRenderCommandEncoder(const RenderPassDescriptor& pass) {
    if (!checkRecording("makeRenderCommandEncoder") || !openEncoder("makeRenderCommandEncoder")) return nullptr;
    const RenderPassColorAttachment& attachment = pass.colorAttachment;
    const std::shared_ptr<Texture>& target = attachment.texture;
    if (!target) {
        recordError("render pass without a colour attachment texture");
        return nullptr;
    }
    if (target->deviceId() != device().deviceId()) {
        recordError("render pass target " + target->displayName() + " belongs to another device");
        return nullptr;
    }
    if (!hasUsage(target->usage(), TextureUsage::renderTarget)) {
        recordError("render pass target " + target->displayName() + " lacks render-target usage");
        return nullptr;
    }
    if (!pixelFormatInfo(target->pixelFormat())->renderable) {
        recordError("render pass target " + target->displayName() + " has a format that is not renderable");
        return nullptr;
    }
    // Rejects values cast from outside the enumerations: load actions run from 0 to 2 and store
    // actions from 0 to 1.
    if (static_cast<unsigned>(attachment.loadAction) > 2 || static_cast<unsigned>(attachment.storeAction) > 1) {
        recordError("render pass with an unknown load or store action");
        return nullptr;
    }
    // A simulated failure returns null without recording an error, so the command buffer itself
    // stays valid and the caller has to handle the null.
    if (device().faults().shouldFail(FaultKind::renderCommandEncoder)) return nullptr;

    std::string line = "renderPass " + target->displayName() + " " + std::string(toString(target->pixelFormat())) +
                       " " + logNumber(target->width()) + "x" + logNumber(target->height()) +
                       " load=" + std::string(toString(attachment.loadAction));
    if (attachment.loadAction == LoadAction::clear) line += clearText(attachment.clearColor);
    line += " store=" + std::string(toString(attachment.storeAction));
    // The pass is recorded before its encoder exists, which puts its start ahead of anything the
    // encoder records.
    record(BeginRenderPassCommand{target, attachment.loadAction, attachment.storeAction, attachment.clearColor},
           std::move(line));
    std::unique_ptr<RenderCommandEncoder> encoder(new RenderCommandEncoder(shared_from_this(), attachment));
    // This pointer does not own the encoder, which belongs to the caller and itself holds a shared
    // pointer to this buffer.
    openEncoder_ = encoder.get();
    return encoder;
}

std::unique_ptr<BlitCommandEncoder> CommandBuffer::makeBlitCommandEncoder() {
    if (!checkRecording("makeBlitCommandEncoder") || !openEncoder("makeBlitCommandEncoder")) return nullptr;
    if (device().faults().shouldFail(FaultKind::blitCommandEncoder)) return nullptr;
    // No command marks the start of a blit pass, but the log line alone is enough for the
    // destructor to report the buffer if it is never committed.
    log_.append("blitPass");
    // The constructor is private and open to this class as a friend, so `std::make_unique` could
    // not call it.
    std::unique_ptr<BlitCommandEncoder> encoder(new BlitCommandEncoder(shared_from_this()));
    openEncoder_ = encoder.get();
    return encoder;
}

void CommandBuffer::present(const std::shared_ptr<Drawable>& drawable) {
    if (!checkRecording("present")) return;
    if (!drawable) {
        recordError("present of no drawable");
        return;
    }
    if (openEncoder_) {
        recordError("present while an encoder of the command buffer is open");
        return;
    }
    // Claiming comes last, so a present refused because of an open encoder does not use up the
    // drawable.
    if (!drawable->claimForPresent()) {
        recordError("drawable " + drawable->texture()->displayName() + " presented twice");
        return;
    }
    record(PresentCommand{drawable}, "present " + drawable->texture()->displayName());
}

void CommandBuffer::addCompletedHandler(CompletedHandler handler) {
    if (!checkRecording("addCompletedHandler")) return;
    handlers_.push_back(std::move(handler));
}

void CommandBuffer::commit() {
    if (!checkRecording("commit")) return;
    // The error does not stop the commit: the buffer is still queued, and its handlers still run
    // and see the failure.
    if (openEncoder_) recordError("commit while an encoder of the command buffer is open");
    {
        std::lock_guard lock(mutex_);
        committed_ = true;
        status_ = CommandBufferStatus::committed;
    }
    // Enqueued after `mutex_` is released, since completing the buffer takes the same lock.
    queue_->enqueue(shared_from_this());
}

// The result is published before the handlers run, so they can read status, error and times.
// Waiters are not released here: the caller does that with `markDone` on the returned `Finish`,
// which can outlive this buffer.
std::shared_ptr<CommandBuffer::Finish> CommandBuffer::complete(Device& device) {
    std::shared_ptr<const GpuError> error;
    const double start = hostSeconds();
    if (firstError_) {
        error = std::make_shared<ValidationError>(*firstError_);
    } else {
        try {
            device.executeCommands(commands_);
        } catch (const ExecutionError& failure) {
            // The derived type is caught first; the `GpuError` branch would otherwise take it and
            // copy only the base part.
            error = std::make_shared<ExecutionError>(failure);
        } catch (const GpuError& failure) {
            error = std::make_shared<GpuError>(failure);
        }
    }
    const double end = hostSeconds();
    {
        std::lock_guard lock(mutex_);
        error_ = error;
        gpuStartTime_ = start;
        gpuEndTime_ = end;
        status_ = error ? CommandBufferStatus::error : CommandBufferStatus::completed;
    }
    std::vector<CompletedHandler> handlers = std::move(handlers_);
    for (CompletedHandler& handler : handlers) {
        // Catching inside the loop lets the remaining handlers run after one throws.
        try {
            handler(*this);
        } catch (const std::exception& failure) {
            static const Logger log(buildinfo::bundleIdentifier, "gpu");
            log.error("A completed handler threw: {}", failure.what());
        }
    }
    // Destroys the handlers and whatever they captured before the commands let go of their
    // resources.
    handlers.clear();
    // Only now may the resources the commands used go: handlers may still read them.
    commands_.clear();
    return finish_;
}

// Setting `done` under the lock keeps a waiter from missing the notification between testing the
// flag and going to sleep.
void CommandBuffer::Finish::markDone() {
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    changed.notify_all();
}

void CommandBuffer::waitUntilCompleted() {
    if (!checkCommittedForWait()) return;
    std::unique_lock lock(finish_->mutex);
    // The predicate covers both spurious wakeups and a buffer that finished before the wait began.
    finish_->changed.wait(lock, [this] { return finish_->done; });
}

// False means either that the limit passed or that the buffer was never committed; only the second
// is also reported to the device.
bool CommandBuffer::waitUntilCompleted(std::chrono::milliseconds limit) {
    if (!checkCommittedForWait()) return false;
    std::unique_lock lock(finish_->mutex);
    return finish_->changed.wait_for(lock, limit, [this] { return finish_->done; });
}

// Refuses a wait that nothing would end, because only a committed buffer is handed to the queue.
bool CommandBuffer::checkCommittedForWait() {
    {
        std::lock_guard lock(mutex_);
        if (committed_) return true;
    }
    device().reportUncapturedError(ValidationError("waitUntilCompleted on a command buffer never committed"));
    return false;
}

CommandBufferStatus CommandBuffer::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

// The shared pointer keeps the error valid for the caller after the lock is released.
std::shared_ptr<const GpuError> CommandBuffer::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

// Both times are host clock readings taken around execution, and they are set even when a
// recording error meant nothing was executed.
double CommandBuffer::gpuStartTime() const {
    std::lock_guard lock(mutex_);
    return gpuStartTime_;
}

double CommandBuffer::gpuEndTime() const {
    std::lock_guard lock(mutex_);
    return gpuEndTime_;
}

}  // namespace vorlith::platform::gpu
