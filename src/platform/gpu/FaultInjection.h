#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string_view>

namespace vorlith::platform::gpu {

// The device calls that can fail as Metal's can.
enum class FaultKind : std::uint8_t {
    texture,
    buffer,
    samplerState,
    commandQueue,
    commandBuffer,
    library,
    renderPipelineState,
    renderCommandEncoder,
    blitCommandEncoder,
    // A committed command buffer that the GPU fails to run (it completes with an error).
    execution,
};
inline constexpr std::size_t faultKindCount = 10;

std::string_view toString(FaultKind kind);

// Test control of a device: counts calls per kind, makes chosen calls fail, and can hold
// back completions so that tests decide when the "GPU" finishes. Thread-safe.
class FaultInjection {
public:
    // The `n`th call of `kind` from now on (1 = the next one) fails, once.
    void failNth(FaultKind kind, std::uint32_t n);
    // Every call of `kind` fails until `clear`.
    void failAlways(FaultKind kind);
    void clear();
    // Calls of `kind` made so far, failed ones included.
    std::uint64_t calls(FaultKind kind) const;

    // Held completions wait, committed but not executed, until released.
    void holdCompletions();
    void releaseCompletions();

    // For the device: counts a call and answers whether it must fail.
    [[nodiscard]] bool shouldFail(FaultKind kind);
    // For completion threads: waits while completions are held, unless `stop` is requested.
    void awaitCompletionRelease(std::stop_token stop);

private:
    struct Plan {
        std::uint64_t calls = 0;
        std::uint64_t failAt = 0;  // 0: none
        bool failAlways = false;
    };

    mutable std::mutex mutex_;
    std::condition_variable_any released_;
    std::array<Plan, faultKindCount> plans_{};
    bool held_ = false;
};

}  // namespace vorlith::platform::gpu
