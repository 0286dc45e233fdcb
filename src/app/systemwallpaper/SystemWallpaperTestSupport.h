#pragma once

// Displays and playbacks for the system wallpaper sync's tests. Include from tests only.

#include "app/model/DisplayPlayback.h"
#include "platform/desktop/DesktopImageBackend.h"
#include "platform/image/RgbaImage.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorlith::testing {

inline DisplayInfo syncDisplay(const std::string& id, std::uint32_t number, double width = 16, double height = 9,
                               double scale = 1) {
    DisplayInfo display;
    display.id = id;
    display.displayID = number;
    display.name = "Monitor-" + std::to_string(number);
    display.frame = {0, 0, width, height};
    display.backingScale = scale;
    return display;
}

inline WallpaperItem syncItem(std::uint8_t seed, WallpaperKind kind = WallpaperKind::video) {
    Uuid::Bytes bytes{};
    bytes[15] = seed;
    WallpaperItem item;
    item.id = Uuid(bytes);
    item.name = "Item " + std::to_string(seed);
    item.kind = kind;
    item.entryPath = "video.mp4";
    return item;
}

inline DisplayPlayback syncPlayback(const DisplayInfo& display, std::uint8_t itemSeed,
                                    ScaleMode mode = ScaleMode::fill) {
    DisplayPlayback playback;
    playback.display = display;
    playback.item = syncItem(itemSeed);
    playback.entryURL = LibraryStore::EntryURL(std::filesystem::path("/items/" + std::to_string(itemSeed) + "/v.mp4"));
    playback.scaleMode = mode;
    return playback;
}

// An opaque frame of one grey level, as a renderer would capture it.
inline std::shared_ptr<const platform::RgbaImage> syncFrame(std::int64_t width, std::int64_t height,
                                                            std::uint8_t level = 128) {
    auto image = platform::RgbaImage::create(width, height, platform::RgbaImage::Alpha::premultiplied);
    auto pixels = image->pixels();
    for (std::size_t index = 0; index < pixels.size(); ++index) pixels[index] = index % 4 == 3 ? 255 : level;
    return std::make_shared<const platform::RgbaImage>(std::move(*image));
}

// Runs the loop's posted tasks and the workers' jobs until neither has anything left.
inline void settle(ManualLoop& loop, ManualWorkers& workers) {
    do {
        loop.runUntilIdle();
    } while (workers.runAll() > 0);
    loop.runUntilIdle();
}

// The names in a folder that `keep` accepts (all without it), sorted; none when the folder
// cannot be listed.
inline std::vector<std::string> sortedNames(const std::filesystem::path& folder,
                                            const std::function<bool(const std::string&)>& keep = {}) {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        std::string name = entry->path().filename().string();
        if (!keep || keep(name)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Dies the moment the desktop shows a still, before the sync can record it: run it in a
// forked child.
class DyingAfterSet final : public platform::DesktopImageBackend {
public:
    explicit DyingAfterSet(std::shared_ptr<platform::DesktopImageBackend> inner) : inner_(std::move(inner)) {}
    std::optional<std::filesystem::path> desktopImageURL(const platform::DesktopDisplay& display) override {
        return inner_->desktopImageURL(display);
    }
    platform::DesktopImageOptions desktopImageOptions(const platform::DesktopDisplay& display) override {
        return inner_->desktopImageOptions(display);
    }
    void setDesktopImageURL(const std::filesystem::path& url, const platform::DesktopDisplay& display,
                            const platform::DesktopImageOptions& options) override {
        inner_->setDesktopImageURL(url, display, options);
        ::kill(::getpid(), SIGKILL);
    }

private:
    std::shared_ptr<platform::DesktopImageBackend> inner_;
};

// Runs `setStill` in a forked child, whose desktop is to die inside the set (see
// DyingAfterSet); succeeds when the child died there.
inline ::testing::AssertionResult diesInsideASet(const std::function<void()>& setStill) {
    const pid_t child = ::fork();
    if (child < 0) return ::testing::AssertionFailure() << "no child";
    if (child == 0) {
        setStill();
        ::_exit(3);  // only reached when the still was never set
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return ::testing::AssertionFailure() << "the child was lost";
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
        return ::testing::AssertionFailure() << "the child must die inside the set";
    return ::testing::AssertionSuccess();
}

}  // namespace vorlith::testing
