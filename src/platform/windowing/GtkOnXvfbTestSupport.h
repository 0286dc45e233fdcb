#pragma once

// Test-only: a fixture for tests that show GTK windows on the process's private Xvfb and
// read them back through their own X connection.
#include "platform/windowing/GtkSupport.h"
#include "platform/x11/XvfbTestSupport.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

namespace vorlith::platform::testing {

class GtkOnXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        VORLITH_REQUIRE_XVFB();
        ASSERT_TRUE(ensureGtk());
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }

    Display* display = nullptr;
};

}  // namespace vorlith::platform::testing
