#pragma once

#include "harness/Eventually.h"
#include "harness/VirtualScreen.h"
#include "testing/GreyVideos.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <thread>
#include <utility>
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

// A point among the patches of `colour` inside `box`, five pixels each way: a thumbnail,
// not the edge of a letter.
inline std::optional<std::pair<int, int>> patchOf(const VirtualScreen& screen, VirtualScreen::Box box, Rgb colour) {
    // Only the part on the screen.
    const int right = std::min(box.x + box.width, screen.width());
    const int bottom = std::min(box.y + box.height, screen.height());
    box.x = std::max(box.x, 0);
    box.y = std::max(box.y, 0);
    box.width = right - box.x;
    box.height = bottom - box.y;
    if (box.width <= 0 || box.height <= 0) return std::nullopt;
    const auto pixels = screen.region(box.x, box.y, box.width, box.height);
    const auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y * box.width + x)]; };
    // The middle of all such points: the thumbnail's middle, clear of the tags on its edge.
    long sumX = 0, sumY = 0, count = 0;
    for (int y = 2; y + 2 < box.height; ++y)
        for (int x = 2; x + 2 < box.width; ++x) {
            bool patch = true;
            for (int dy = -2; dy <= 2 && patch; ++dy)
                for (int dx = -2; dx <= 2 && patch; ++dx) patch = nearly(at(x + dx, y + dy), colour, 4);
            if (!patch) continue;
            sumX += x;
            sumY += y;
            ++count;
        }
    if (count == 0) return std::nullopt;
    return std::make_pair(box.x + static_cast<int>(sumX / count), box.y + static_cast<int>(sumY / count));
}

// The lines of a window that show anything but its background, as bands from top to bottom:
// in Vorlith's window, its title first, then its rows.
inline std::vector<std::pair<int, int>> drawnBands(const VirtualScreen& screen, const VirtualScreen::Box& box) {
    const auto colours = screen.region(box.x, box.y, box.width, box.height);
    const Rgb background = colours.at(static_cast<std::size_t>(box.width) * 4 + 4);
    std::vector<std::pair<int, int>> bands;
    for (int y = 0; y < box.height; ++y) {
        bool drawn = false;
        for (int x = 12; x < box.width - 12 && !drawn; ++x)
            drawn = !nearly(colours[static_cast<std::size_t>(y) * box.width + x], background, 24);
        if (!drawn) continue;
        if (!bands.empty() && bands.back().second >= y - 1)
            bands.back().second = y;
        else
            bands.emplace_back(y, y);
    }
    return bands;
}

// Vorlith's own window, shown where no tray takes its menu: of the windows named after it,
// the one of a panel's size that is no library and does not fill the screen (as the
// wallpaper's do). None while it is not shown.
inline std::optional<XWindow> vorlithsWindow(const VirtualScreen& screen) {
    const auto library = screen.windowsTitled("Library");
    for (XWindow window : screen.windowsTitled("Vorlith")) {
        const VirtualScreen::Box box = screen.frame(window);
        if (screen.isViewable(window) && std::find(library.begin(), library.end(), window) == library.end() &&
            box.width > 100 && box.width < screen.width() / 2)
            return window;
    }
    return std::nullopt;
}

template <typename T>
std::size_t distinctCount(const std::vector<T>& values) {
    return std::set<T>(values.begin(), values.end()).size();
}

}  // namespace vorlith::integration
