#pragma once

#include "harness/Eventually.h"
#include "harness/VirtualScreen.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vorlith::integration {

// The settings window, opened from Vorlith's own window by its shortcut and scrolled to its
// end, where the lock screen's switch is the first switch from the top.
class LockScreenSwitch {
public:
    // `settingsTitle`: the settings window's title in the language the program runs in.
    explicit LockScreenSwitch(VirtualScreen& screen, std::string settingsTitle = "Settings")
        : screen_(screen), settingsTitle_(std::move(settingsTitle)) {}

    bool open() {
        auto menu = screen_.waitForWindow("Vorlith");
        if (!menu) return false;
        const VirtualScreen::Box box = screen_.frame(*menu);
        screen_.click(box.x + box.width / 2, box.y - 8);
        std::optional<XWindow> settings;
        if (!eventually([&] {
                screen_.key("comma", {"Control_L"});
                settings = screen_.waitForWindow(settingsTitle_, 2s);
                return settings.has_value();
            }))
            return false;
        frame_ = screen_.frame(*settings);
        screen_.moveTo(frame_.x + frame_.width / 2, frame_.y + frame_.height / 2);
        for (int turn = 0; turn < 60; ++turn)
            screen_.click(frame_.x + frame_.width / 2, frame_.y + frame_.height / 2, 5);
        std::vector<Rgb> last;
        return eventually([&] {
            auto now = screen_.region(frame_.x, frame_.y, frame_.width, frame_.height);
            const bool settled = now == last;
            last = std::move(now);
            return settled;
        });
    }

    // Closes the settings window as a person would, through the window manager (Alt+F4), and
    // waits until it is gone; `open` shows it again.
    bool close() {
        const auto settings = screen_.waitForWindow(settingsTitle_, 2s);
        if (!settings) return false;
        return eventually([&] {
            screen_.click(frame_.x + frame_.width / 2, frame_.y - 8);
            screen_.key("F4", {"Alt_L"});
            return eventually([&] { return !screen_.isViewable(*settings); }, 2s);
        });
    }

    // Clicks the lock screen's switch.
    bool clickLockScreenSwitch() {
        std::optional<std::pair<int, int>> place;
        if (!eventually([&] { return (place = follow(std::nullopt)).has_value(); }, 5s)) place = place_;
        if (!place) return false;
        screen_.click(frame_.x + place->first - 8, frame_.y + place->second + 10);
        // Away from it again: a switch under the pointer is drawn in its hover colours.
        screen_.moveTo(frame_.x + 20, frame_.y + frame_.height - 20);
        return true;
    }

    // Whether the lock screen's switch is drawn on (blue) or off (its grey trough), and
    // sensitive: the window has caught up with the model.
    bool lockScreenSwitchShows(bool on) { return follow(on).has_value(); }

    // How far below the top of the lock screen's switch the next switch down begins (the
    // scenes' first): the rows between them take that room. None where no switch follows.
    std::optional<int> roomBelowLockScreenSwitch() {
        const auto place = follow(std::nullopt);
        if (!place) return std::nullopt;
        const auto colours = screen_.region(frame_.x + place->first, frame_.y, 1, frame_.height);
        // Past the switch itself and the rest of its row, which no switch is as tall as.
        for (int y = place->second + kRowHeightAtLeast; y + kSwitchRowsAtLeast < frame_.height; ++y) {
            bool shown = true;
            for (int row = y; row < y + kSwitchRowsAtLeast && shown; ++row)
                shown = isSwitchColour(colours[static_cast<std::size_t>(row)]);
            if (shown) return y - place->second;
        }
        return std::nullopt;
    }

    // For a failing test: where the switch was found and the colours across its middle.
    std::string describe() const {
        if (!place_) return "no switch found";
        std::ostringstream text;
        text << "switch at " << place_->first << "," << place_->second << ":" << std::hex;
        for (int x = place_->first - 50; x <= place_->first + 6; x += 4)
            text << " " << screen_.pixel(frame_.x + x, frame_.y + place_->second + 12);
        return text.str();
    }

private:
    static constexpr Rgb kOn = 0x3584E4;
    static constexpr Rgb kOffTrough = 0xE1DEDB;
    static constexpr int kRowHeightAtLeast = 36;
    static constexpr int kSwitchRowsAtLeast = 4;

    // How far the switch may have moved since it was last seen: a row shown or hidden under it
    // moves it by its height, as the form stays scrolled to its end. The next switch up or down
    // is further away.
    static constexpr int kMoveAtMost = 70;

    static bool isSwitchColour(Rgb colour) { return nearly(colour, kOn, 10) || nearly(colour, kOffTrough, 6); }

    // The lock screen's switch where it is drawn now, sensitive and on or off (either, without
    // `on`), near where it was last seen; found the first time as the topmost switch, off and
    // sensitive before the first click. Its column and top in the window.
    std::optional<std::pair<int, int>> follow(std::optional<bool> on) {
        if (!place_) {
            place_ = lockScreenSwitch();
            if (!place_) return std::nullopt;
        }
        // The knob covers the right end of a switch that is on, the left end of one that is off.
        constexpr int onX = -18;
        constexpr int offX = 2;
        const int left = place_->first + onX;
        const int width = offX - onX + 1;
        const auto colours = screen_.region(frame_.x + left, frame_.y, width, frame_.height);
        const auto shows = [&](int y) {
            const auto at = [&](int x) { return colours[static_cast<std::size_t>(y) * width + (x - onX)]; };
            const bool isOn = nearly(at(onX), kOn, 10);
            const bool isOff = nearly(at(offX), kOffTrough, 6);
            return on ? (*on ? isOn : isOff) : (isOn || isOff);
        };
        // The run of rows across the switch's middle that show it; its middle is the switch's.
        const int middle = place_->second + 12;
        int first = -1;
        int last = -1;
        for (int y = std::max(0, middle - kMoveAtMost); y < std::min(frame_.height, middle + kMoveAtMost); ++y) {
            if (!shows(y)) {
                if (first >= 0) break;
                continue;
            }
            if (first < 0) first = y;
            last = y;
        }
        if (first < 0) return std::nullopt;
        place_->second = (first + last) / 2 - 12;
        return place_;
    }

    // The topmost switch, found by the blue of a switch that is on and the grey trough of one
    // that is off, in the column of the switches (near their right end): its column and top
    // in the window.
    std::optional<std::pair<int, int>> lockScreenSwitch() const {
        const auto colours = screen_.region(frame_.x, frame_.y, frame_.width, frame_.height);
        const auto at = [&](int x, int y) { return colours[static_cast<std::size_t>(y) * frame_.width + x]; };
        int right = -1;
        for (int y = 0; y < frame_.height; ++y)
            for (int x = 0; x < frame_.width; ++x)
                if (nearly(at(x, y), kOn, 10)) right = std::max(right, x);
        if (right < 0) return std::nullopt;
        const int column = right - 4;
        // A few rows of a switch's colours on end: a list's frame line is one row of a grey
        // near the trough's.
        for (int y = 30; y + kSwitchRowsAtLeast < frame_.height; ++y) {
            bool shown = true;
            for (int row = y; row < y + kSwitchRowsAtLeast && shown; ++row) shown = isSwitchColour(at(column, row));
            if (shown) return std::pair{column, y};
        }
        return std::nullopt;
    }

    VirtualScreen& screen_;
    std::string settingsTitle_;
    VirtualScreen::Box frame_{};
    std::optional<std::pair<int, int>> place_;
};

}  // namespace vorlith::integration
