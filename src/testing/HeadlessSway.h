#pragma once

#include "testing/HeadlessCompositor.h"

#include <memory>

namespace vorlith::testing {

class VirtualPointer;

// A Wayland compositor of the test's own: sway on wlroots' headless back end with the pixman
// renderer, no input devices and no background program, its outputs side by side
// (HEADLESS-1, HEADLESS-2, …), Xwayland on demand, and a virtual mouse. sway refuses to run
// as root, so a test running as root starts it, and every client that should look like the
// person's, as the unprivileged user `testUser`.
class HeadlessSway final : public HeadlessCompositor {
public:
    struct Options {
        std::vector<OutputMode> outputs = {{640, 400}, {480, 320}};
        // Every window floats at its own size (at most 400 by 300), centred on its output,
        // instead of filling it.
        bool floatingWindows = false;
    };

    // Why no compositor can be started here (to skip with); none when one can.
    static std::optional<std::string> unavailableReason();

    HeadlessSway();
    explicit HeadlessSway(Options options);
    ~HeadlessSway() override;

    const std::vector<OutputMode>& outputs() const { return options_.outputs; }
    // The output's name, from 0.
    static std::string outputName(std::size_t index) { return "HEADLESS-" + std::to_string(index + 1); }

    // With SWAYSOCK besides.
    std::map<std::string, std::string> environment() const override;

    // swaymsg with `arguments`: what it printed, none when it failed.
    std::optional<std::string> message(const std::vector<std::string>& arguments) const;
    // From grim.
    bool screenshot(const std::filesystem::path& file, const std::string& output = {}) const override;
    bool moveTo(int x, int y) const override;
    bool click(int x, int y) const override;

private:
    Options options_;
    std::unique_ptr<VirtualPointer> pointer_;
};

}  // namespace vorlith::testing
