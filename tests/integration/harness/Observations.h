#pragma once

#include "harness/Eventually.h"
#include "harness/VirtualScreen.h"
#include "testing/GreyVideos.h"

#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace vorlith::integration {

// The frame of a grey test video (testing/GreyVideos.h) a monitor shows (near its corner,
// clear of the application's windows), or -1 for anything but one of its greys.
inline int greyFrameShown(const VirtualScreen& screen, std::size_t monitor) {
    const Rgb pixel = screen.corner(monitor);
    const auto red = static_cast<std::uint8_t>(pixel >> 16);
    if (static_cast<std::uint8_t>(pixel >> 8) != red || static_cast<std::uint8_t>(pixel) != red) return -1;
    return testing::greyIndex(red);
}

// What `read` gives, sampled every 50 ms for `span`: to show that something stands still (or
// not) over a stretch of time a person would notice.
template <typename Read>
auto samplesOver(std::chrono::milliseconds span, Read read) {
    std::vector<decltype(read())> values;
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        values.push_back(read());
        std::this_thread::sleep_for(50ms);
    }
    return values;
}

template <typename T>
std::size_t distinctCount(const std::vector<T>& values) {
    return std::set<T>(values.begin(), values.end()).size();
}

}  // namespace vorlith::integration
