#pragma once

// Test-only: waiting for a live scene on the private X server.

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace vorlith::testing {

// Runs the main context until `done` holds (true) or `limit` passes (false); `eachRound`
// (which flushes the test's X connection, say) runs after every round. Shaders compile on
// a scene's first use, so its first frames may take a while: give a generous limit.
inline bool pumpScene(const std::function<bool()>& done, std::chrono::seconds limit,
                      const std::function<void()>& eachRound) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        eachRound();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace vorlith::testing
