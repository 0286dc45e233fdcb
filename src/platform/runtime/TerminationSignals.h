#pragma once

#include <functional>
#include <memory>

namespace vorlith::platform {

// SIGTERM, SIGINT and SIGHUP end the application through its ordinary quit, so the
// user's wallpaper is restored and pending saves are written. The signals are blocked
// before any thread starts (threads inherit the mask, so none of them takes the signal)
// and read from a signalfd on the main loop.
class TerminationSignals {
public:
    // Blocks the three signals in the calling thread. Call first thing in `main`.
    static void block();

    // Calls `onSignal(signalNumber)` on the main thread (GLib's default main context) for
    // each of the three signals that arrives while this object lives.
    explicit TerminationSignals(std::function<void(int)> onSignal);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlith::platform
