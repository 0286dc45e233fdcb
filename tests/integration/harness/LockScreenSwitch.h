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
    explicit LockScreenSwitch(VirtualScreen& screen) : screen_(screen) {}

    bool open() {
        auto menu = screen_.waitForWindow("Vorlith");
        if (!menu) return false;
        const VirtualScreen::Box box = screen_.frame(*menu);
        screen_.click(box.x + box.width / 2, box.y - 8);
        std::optional<XWindow> settings;
        if (!eventually([&] {
                screen_.key("comma", {"Control_L"});
                settings = screen_.waitForWindow("Settings", 2s);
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

    // Clicks the lock screen's switch.
    bool clickLockScreenSwitch() {
        if (!place_) place_ = lockScreenSwitch();
        const auto place = place_;
        if (!place) return false;
        screen_.click(frame_.x + place->first - 8, frame_.y + place->second + 10);
        // Away from it again: a switch under the pointer is drawn in its hover colours.
        screen_.moveTo(frame_.x + 20, frame_.y + frame_.height - 20);
        return true;
    }

    // Whether the lock screen's switch is drawn on (blue) or off (its grey trough), and
    // sensitive: the window has caught up with the model.
    bool lockScreenSwitchShows(bool on) {
        // Found while it was the topmost switch drawn: off and sensitive, before the first click.
        const auto place = place_;
        if (!place) return false;
        // The knob covers the right end of a switch that is on, the left end of one that is off.
        const int x = on ? place->first - 18 : place->first + 2;
        const Rgb colour = screen_.pixel(frame_.x + x, frame_.y + place->second + 12);
        return on ? nearly(colour, kOn, 10) : nearly(colour, kOffTrough, 6);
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
        for (int y = 30; y < frame_.height; ++y) {
            const Rgb colour = at(column, y);
            if (nearly(colour, kOn, 10) || nearly(colour, kOffTrough, 6)) return std::pair{column, y};
        }
        return std::nullopt;
    }

    VirtualScreen& screen_;
    VirtualScreen::Box frame_{};
    std::optional<std::pair<int, int>> place_;
};

}  // namespace vorlith::integration
