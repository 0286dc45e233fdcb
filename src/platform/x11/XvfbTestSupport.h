#pragma once

// The private X server of XvfbServer.h for the *X11Tests.cpp files, with what tests need
// beside it. Include from test files only.

#include "platform/x11/XvfbServer.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace vorlith::platform::testing {

// Skips the test when no Xvfb is installed; fails it when one is but does not start.
#define VORLITH_REQUIRE_XVFB()                                                              \
    do {                                                                                    \
        if (!::vorlith::platform::testing::XvfbServer::binary()) GTEST_SKIP() << "no Xvfb"; \
        ASSERT_NE(::vorlith::platform::testing::XvfbServer::shared(), nullptr);             \
    } while (false)

// Runs the GLib main context and syncs with the server until `done` holds or 30 s pass: a
// loaded machine can take seconds to deliver what a quiet one delivers at once.
inline bool pumpUntil(const std::function<bool()>& done, Display* display = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (display) XSync(display, False);
        std::this_thread::yield();
    }
    return true;
}

}  // namespace vorlith::platform::testing
