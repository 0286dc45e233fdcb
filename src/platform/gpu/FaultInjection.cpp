/*
 * Keeps one counter and one failure plan per kind of device call, so that tests can make a chosen
 * call fail. One mutex guards the plans and the hold flag, which lets tests set them while other
 * threads ask `shouldFail` or wait for the release.
 */
#include "platform/gpu/FaultInjection.h"

namespace vorlith::platform::gpu {

std::string_view toString(FaultKind kind) {
    switch (kind) {
        case FaultKind::texture: return "texture";
        case FaultKind::buffer: return "buffer";
        case FaultKind::samplerState: return "samplerState";
        case FaultKind::commandQueue: return "commandQueue";
        case FaultKind::commandBuffer: return "commandBuffer";
        case FaultKind::library: return "library";
        case FaultKind::renderPipelineState: return "renderPipelineState";
        case FaultKind::renderCommandEncoder: return "renderCommandEncoder";
        case FaultKind::blitCommandEncoder: return "blitCommandEncoder";
        case FaultKind::execution: return "execution";
    }
    return "invalid";
}

void FaultInjection::failNth(FaultKind kind, std::uint32_t n) {
    std::lock_guard lock(mutex_);
    Plan& plan = plans_[static_cast<std::size_t>(kind)];
    // Stored as an absolute call number: after 5 calls, an `n` of 1 gives 6. Zero cancels a
    // pending failure.
    plan.failAt = n == 0 ? 0 : plan.calls + n;
}

void FaultInjection::failAlways(FaultKind kind) {
    std::lock_guard lock(mutex_);
    plans_[static_cast<std::size_t>(kind)].failAlways = true;
}

// The call counts stay, so the numbers from `calls` keep growing across a clear.
void FaultInjection::clear() {
    std::lock_guard lock(mutex_);
    for (Plan& plan : plans_) {
        plan.failAt = 0;
        plan.failAlways = false;
    }
}

std::uint64_t FaultInjection::calls(FaultKind kind) const {
    std::lock_guard lock(mutex_);
    return plans_[static_cast<std::size_t>(kind)].calls;
}

bool FaultInjection::shouldFail(FaultKind kind) {
    std::lock_guard lock(mutex_);
    Plan& plan = plans_[static_cast<std::size_t>(kind)];
    // Counted before the comparison, so the call under way is the one `failAt` can name.
    ++plan.calls;
    if (plan.failAlways) return true;
    if (plan.failAt != 0 && plan.calls == plan.failAt) {
        plan.failAt = 0;
        return true;
    }
    return false;
}

void FaultInjection::holdCompletions() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void FaultInjection::releaseCompletions() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    released_.notify_all();
}

void FaultInjection::awaitCompletionRelease(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // Returns on a stop request too, even while completions are still held.
    released_.wait(lock, stop, [this] { return !held_; });
}

}  // namespace vorlith::platform::gpu
