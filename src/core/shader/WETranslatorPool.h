#pragma once

#include <cstddef>
#include <functional>

namespace vorlith {

// A bounded set of worker threads with large stacks for translations. Workers start on
// demand up to the bound and then stay; further work waits in a queue. A worker that
// cannot be started is an error when no worker exists to take the work, never a wait.
class WETranslatorPool {
public:
    static constexpr std::size_t stackBytes = 16U * 1024U * 1024U;

    // The process-wide pool; it lives until the process ends.
    static WETranslatorPool& shared();

    explicit WETranslatorPool(std::size_t maxWorkers);
    ~WETranslatorPool();
    WETranslatorPool(const WETranslatorPool&) = delete;
    WETranslatorPool& operator=(const WETranslatorPool&) = delete;

    // Runs `work` on a worker and returns when it has finished. Exceptions thrown by
    // `work` reach the caller. Throws WEShaderError when no worker can be started.
    void run(const std::function<void()>& work);

    // For tests: makes the next thread starts fail as if the system refused them.
    void failThreadStartsForTesting(bool fail);

    struct State;

private:
    State* state_;
};

}  // namespace vorlith
