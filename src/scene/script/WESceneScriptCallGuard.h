#pragma once

// The last bound on a script call, for a process that can end itself: a thread that looks at
// every running call and, when one has run on well past its CPU budget, hands a plain reason
// to the process's own handler, once. JavaScriptCore's time limit stops a script's own code,
// but the promise jobs it queued run after that code has returned, each under a time limit
// started afresh, so a chain of short jobs that never ends (`for (;;) await 0;`, a `then`
// that queues itself) never meets it. A scene host installs a handler that tells the
// application why and ends; where none is installed, calls are not watched at all.

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace vorlith {

class WESceneScriptCallGuard {
public:
    // Called on the guard's own thread, once in the process's life.
    using Handler = std::function<void(const std::string& reason)>;

    // How far past its budget a call may run before the guard acts: beyond where the engine
    // stops a script's own code (a collection between two of its checks has taken a call to
    // 2.3 times a 50 ms budget), and well under the application's bound for a frame.
    static constexpr std::uint64_t marginNanoseconds = 250000000;
    static constexpr std::uint64_t lookEveryNanoseconds = 10000000;

    // Starts the guard's thread; later calls change nothing.
    static void install(Handler handler);
    static bool isInstalled();

    // One call on the calling thread, watched from construction to destruction while the
    // guard is installed. The budget is counted on the thread's own CPU clock, from the
    // thread's CPU time given.
    class Watch {
    public:
        Watch(std::uint64_t startedNanoseconds, std::uint64_t budgetNanoseconds);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

        // Both may change while the call runs: the host's own work inside a call is not the
        // script's.
        void begin(std::uint64_t startedNanoseconds, std::uint64_t budgetNanoseconds);

    private:
        friend class WESceneScriptCallGuard;
        clockid_t clock_{};
        std::atomic<std::uint64_t> started_{0};
        std::atomic<std::uint64_t> budget_{0};
        bool watched_ = false;
    };

    // The reason the guard gives for a call of `budgetNanoseconds` that ran on past it.
    static std::string reason(std::uint64_t budgetNanoseconds);

private:
    static void look();
};

}  // namespace vorlith
