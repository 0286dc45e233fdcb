/*
 * Answers from a map that tests fill and inspect directly. A set checks the screen, then the
 * refusals, and only then is logged in `sets` and stored in `pictures`. Both getters go through
 * `current`, so assigning `space` switches what they report from the next call on.
 */
#pragma once

#include "platform/desktop/DesktopImageBackend.h"

#include <set>
#include <vector>

namespace vorlith::platform::testing {

// A desktop in memory: per Space and display a picture with its options, Spaces to switch
// between, displays without a screen, and pictures it refuses, with the errors the real
// backends raise.
class FakeDesktopImageBackend final : public DesktopImageBackend {
public:
    struct Picture {
        std::filesystem::path url;
        DesktopImageOptions options;
        friend bool operator==(const Picture&, const Picture&) = default;
    };
    // One accepted set, with the Space it was made on; refused calls leave no entry.
    struct SetCall {
        std::filesystem::path url;
        std::string displayID;
        DesktopImageOptions options;
        int space;
    };

    std::optional<std::filesystem::path> desktopImageURL(const DesktopDisplay& display) override {
        if (!hasScreen(display)) return std::nullopt;
        auto picture = current(display.id);
        if (!picture) return std::nullopt;
        return picture->url;
    }
    DesktopImageOptions desktopImageOptions(const DesktopDisplay& display) override {
        if (!hasScreen(display)) return {};
        auto picture = current(display.id);
        return picture ? picture->options : DesktopImageOptions{};
    }
    void setDesktopImageURL(const std::filesystem::path& url, const DesktopDisplay& display,
                            const DesktopImageOptions& options) override {
        // Both checks come before any change, so a throwing call leaves `sets` and `pictures` as
        // they were. A display without a screen reports that even when its picture would be
        // refused too.
        if (!hasScreen(display)) throw DisplayNotFound();
        if (refused.contains(url) || refuseAll) throw DesktopImageError("the desktop refused " + url.string());
        sets.push_back({url, display.id, options, space});
        pictures[{space, display.id}] = Picture{url, options};
    }

    // The user's own picture of a display on the current Space.
    void show(const std::string& displayID, std::filesystem::path url, DesktopImageOptions options = {}) {
        // Bypasses the checks and is not logged, so `sets` holds only what came through the
        // backend interface.
        pictures[{space, displayID}] = Picture{std::move(url), std::move(options)};
    }
    std::optional<Picture> current(const std::string& displayID) const {
        auto found = pictures.find({space, displayID});
        if (found == pictures.end()) return std::nullopt;
        return found->second;
    }
    // Screens are looked up by the window system's number, while pictures are kept under the
    // display's key.
    bool hasScreen(const DesktopDisplay& display) const { return !screenless.contains(display.displayID); }

    int space = 0;
    std::map<std::pair<int, std::string>, Picture> pictures;
    std::set<std::uint32_t> screenless;
    std::set<std::filesystem::path> refused;
    bool refuseAll = false;
    std::vector<SetCall> sets;
};

}  // namespace vorlith::platform::testing
