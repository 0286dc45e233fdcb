#pragma once

// Test-only: a fixture for tests that show GTK windows on the process's private Xvfb and
// read them back through their own X connection.
#include "platform/image/ImageEncodingTestSupport.h"
#include "platform/windowing/GtkSupport.h"
#include "platform/x11/XvfbTestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

    // The pixels of a window's top-left width × height as RGBA, also written as a PNG named
    // `name` into the test's temporary folder (and recorded as a test property) to look at.
    std::vector<std::uint8_t> screenshot(Window xid, int width, int height, const std::string& name) {
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
        XImage* shot = XGetImage(display, xid, 0, 0, width, height, AllPlanes, ZPixmap);
        if (!shot) return rgba;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const unsigned long value = XGetPixel(shot, x, y);
                const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
                rgba[at] = static_cast<std::uint8_t>(value >> 16);
                rgba[at + 1] = static_cast<std::uint8_t>(value >> 8);
                rgba[at + 2] = static_cast<std::uint8_t>(value);
                rgba[at + 3] = 255;
            }
        XDestroyImage(shot);
        const auto png = encodePng(rgba, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
        const auto path = std::filesystem::path(::testing::TempDir()) / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        RecordProperty(name, path.string());
        return rgba;
    }

    Display* display = nullptr;
};

}  // namespace vorlith::platform::testing
