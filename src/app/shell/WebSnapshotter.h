#pragma once

#include "platform/image/RgbaImage.h"
#include "platform/runtime/Scheduler.h"
#include "platform/web/WebView.h"
#include "platform/windowing/OffscreenStage.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorlith {

// Takes the picture of a web item's page for its thumbnail: the page is loaded in a web
// view of its own, 1280 × 720 points in a window no screen shows, and photographed once it
// has finished loading and had a moment to settle. Every failure — a load that fails, a
// web process that ends, no picture after 15 seconds — gives no picture. Main thread only.
class WebSnapshotter : public std::enable_shared_from_this<WebSnapshotter> {
public:
    static constexpr int viewWidth = 1280;
    static constexpr int viewHeight = 720;
    static constexpr std::chrono::milliseconds settleDelay{1500};
    static constexpr std::chrono::seconds timeLimit{15};

    using Done = std::function<void(std::shared_ptr<const platform::RgbaImage>)>;

    // Photographs `address`: a local page's path (which may read `readAccess`, or its own
    // folder when that is none) or a web address. `done` runs once, on the main thread,
    // never from inside this call. The engine, stage and scheduler must outlive the snapshot.
    static void snapshot(platform::WebEngine& engine, platform::OffscreenStage& stage, platform::Scheduler& scheduler,
                         const std::string& address, const std::optional<std::filesystem::path>& readAccess, Done done);

    WebSnapshotter(platform::Scheduler& scheduler, Done done);

private:
    void run(platform::WebEngine& engine, platform::OffscreenStage& stage, const std::string& address,
             const std::optional<std::filesystem::path>& readAccess);
    void finished();
    void failUnlessSuperseded(const platform::WebLoadError& error);
    void finish(std::shared_ptr<const platform::RgbaImage> picture);

    platform::Scheduler& scheduler_;
    Done done_;
    std::unique_ptr<platform::WebView> view_;
    std::shared_ptr<void> shown_;
    platform::Timer timeLimit_;
    platform::Timer settle_;
    bool settling_ = false;
    // Keeps the snapshotter alive while its page loads; dropped when it finishes.
    std::shared_ptr<WebSnapshotter> self_;
};

}  // namespace vorlith
