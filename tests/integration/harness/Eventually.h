#pragma once

#include <chrono>
#include <thread>

namespace vorlith::integration {

using namespace std::chrono_literals;

// Checks `condition` until it holds or `limit` passes, and says whether it held. The limit
// only guards against a hang: tests assert what happened, never how long it took.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

}  // namespace vorlith::integration
