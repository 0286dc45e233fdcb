/*
 * Takes one page through loading, settling and photographing, and leads every ending into
 * `finish`. `run` connects the view's callbacks and starts the load, `finished` starts the settle
 * delay and then asks for the picture, and `finish` tears down and posts the answer. The callbacks
 * hold weak pointers; `self_` alone keeps the object alive between them and also marks that no
 * answer has been given yet.
 */
#include "app/shell/WebSnapshotter.h"

#include "platform/web/UrlErrorCode.h"

#include <utility>

namespace vorlith {

void WebSnapshotter::snapshot(platform::WebEngine& engine, platform::OffscreenStage& stage,
                              platform::Scheduler& scheduler, const std::string& address,
                              const std::optional<std::filesystem::path>& readAccess, Done done) {
    auto snapshotter = std::make_shared<WebSnapshotter>(scheduler, std::move(done));
    snapshotter->run(engine, stage, address, readAccess);
}

WebSnapshotter::WebSnapshotter(platform::Scheduler& scheduler, Done done)
    : scheduler_(scheduler), done_(std::move(done)) {}

void WebSnapshotter::run(platform::WebEngine& engine, platform::OffscreenStage& stage, const std::string& address,
                         const std::optional<std::filesystem::path>& readAccess) {
    // Must come before the load starts: the caller's pointer goes when `snapshot` returns, and
    // `finish` does nothing while `self_` is empty.
    self_ = shared_from_this();
    view_ = engine.makeView(platform::WebViewConfiguration{});
    // A page only photographed has nothing to say aloud.
    view_->setPageMuted(true);
    std::weak_ptr<WebSnapshotter> weak = weak_from_this();
    view_->onFinish = [weak] {
        if (auto self = weak.lock()) self->finished();
    };
    const auto failed = [weak](const platform::WebLoadError& error) {
        if (auto self = weak.lock()) self->failUnlessSuperseded(error);
    };
    view_->onFail = failed;
    view_->onFailProvisional = failed;
    view_->onWebProcessTerminated = [weak](platform::WebProcessTermination) {
        if (auto self = weak.lock()) self->finish(nullptr);
    };
    // Covers loading and settling together: a page that finishes after 14 seconds would settle at
    // 15.5, so it ends here at 15 without a picture.
    timeLimit_ = scheduler_.after(timeLimit, [weak] {
        if (auto self = weak.lock()) self->finish(nullptr);
    });
    shown_ = stage.show(view_->layer(), viewWidth, viewHeight);
    // A leading slash marks a local file. "/a/b/index.html" without `readAccess` may read "/a/b".
    if (!address.empty() && address.front() == '/') {
        const std::filesystem::path file(address);
        view_->loadFile(file, readAccess.value_or(file.parent_path()));
    } else {
        view_->loadAddress(address);
    }
}

void WebSnapshotter::finished() {
    // Only the first finished navigation counts: later ones (a page that redirects itself)
    // run inside the time already given.
    if (settling_) return;
    settling_ = true;
    std::weak_ptr<WebSnapshotter> weak = weak_from_this();
    settle_ = scheduler_.after(settleDelay, [weak] {
        auto self = weak.lock();
        if (!self || !self->view_) return;
        self->view_->takeSnapshot([weak](std::shared_ptr<const platform::RgbaImage> picture) {
            if (auto snapshotter = weak.lock()) snapshotter->finish(std::move(picture));
        });
    });
}

void WebSnapshotter::failUnlessSuperseded(const platform::WebLoadError& error) {
    // A cancelled load was replaced by another navigation, which goes on.
    if (error.urlErrorCode == platform::UrlErrorCode::cancelled) return;
    finish(nullptr);
}

void WebSnapshotter::finish(std::shared_ptr<const platform::RgbaImage> picture) {
    // An empty `self_` means the answer is already on its way, so a late picture, failure or timer
    // stops here.
    if (!self_) return;
    // Clears the mark before `stopLoading`, so a callback raised from there cannot finish a second
    // time; `keep` holds the object until this method returns.
    auto keep = std::move(self_);
    timeLimit_.cancel();
    settle_.cancel();
    auto done = std::move(done_);
    if (view_) {
        view_->stopLoading();
        view_->onFinish = nullptr;
        view_->onFail = nullptr;
        view_->onFailProvisional = nullptr;
        view_->onWebProcessTerminated = nullptr;
    }
    // The view is often in the middle of calling us: it and its window go on the next turn.
    scheduler_.post([view = std::shared_ptr<platform::WebView>(std::move(view_)), shown = std::move(shown_),
                     done = std::move(done), picture = std::move(picture)]() mutable {
        // The window goes before the view it shows, and both before `done`, which therefore finds
        // the stage cleared.
        shown.reset();
        view.reset();
        if (done) done(std::move(picture));
    });
}

}  // namespace vorlith
