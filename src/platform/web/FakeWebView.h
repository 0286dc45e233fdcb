#pragma once

#include "platform/web/WebView.h"

#include <deque>
#include <string>
#include <vector>

namespace vorlith::platform {

// A scriptable web view: it records what it is asked, and the test plays the engine's part
// through `commit`, `finish`, `fail…`, `terminate`, `post` and by completing the queued
// script evaluations and snapshots. Completions of a destroyed view never run, as with
// the real engine.
class FakeWebView final : public WebView {
public:
    struct Load {
        std::string address;  // empty for a file
        std::filesystem::path file;
        std::filesystem::path readAccessFolder;
    };

    explicit FakeWebView(WebViewConfiguration configuration) : configuration(std::move(configuration)) {}

    void loadFile(const std::filesystem::path& file, const std::filesystem::path& readAccessFolder) override {
        loads.push_back(Load{{}, file, readAccessFolder});
        loading = true;
    }
    void loadAddress(const std::string& address) override {
        loads.push_back(Load{address, {}, {}});
        loading = true;
    }
    void stopLoading() override {
        ++stops;
        loading = false;
    }
    bool isLoading() const override { return loading; }

    void evaluateScript(const std::string& script, std::function<void()> completion) override {
        scripts.push_back(script);
        pendingScripts.push_back(std::move(completion));
    }
    void takeSnapshot(std::function<void(std::shared_ptr<const RgbaImage>)> completion) override {
        pendingSnapshots.push_back(std::move(completion));
    }
    void setPageMuted(bool muted) override { pageMuted = muted; }
    void setMediaSuspended(bool suspended) override { mediaSuspended.push_back(suspended); }
    void setHidden(bool hide) override { layer_->hidden = hide; }
    bool isHidden() const override { return layer_->hidden; }
    void terminateWebProcess() override { terminate(WebProcessTermination::ended); }
    void removeBridge() override { bridgeRemoved = true; }
    std::shared_ptr<Layer> layer() const override { return layer_; }

    // The engine's side.
    void commit() {
        if (onCommit) onCommit();
    }
    void finish() {
        loading = false;
        if (onFinish) onFinish();
    }
    void fail(WebLoadError error) {
        loading = false;
        if (onFail) onFail(error);
    }
    void failProvisional(WebLoadError error) {
        loading = false;
        if (onFailProvisional) onFailProvisional(error);
    }
    void terminate(WebProcessTermination why = WebProcessTermination::crashed) {
        loading = false;
        if (onWebProcessTerminated) onWebProcessTerminated(why);
    }
    void post(std::string bodyJSON, bool fromItemPage) {
        if (onScriptMessage) onScriptMessage(WebScriptMessage{std::move(bodyJSON), fromItemPage});
    }
    // Completes the oldest script evaluation; false when none waits.
    bool completeScript() {
        if (pendingScripts.empty()) return false;
        auto completion = std::move(pendingScripts.front());
        pendingScripts.pop_front();
        if (completion) completion();
        return true;
    }
    bool completeSnapshot(std::shared_ptr<const RgbaImage> image) {
        if (pendingSnapshots.empty()) return false;
        auto completion = std::move(pendingSnapshots.front());
        pendingSnapshots.pop_front();
        completion(std::move(image));
        return true;
    }

    WebViewConfiguration configuration;
    std::vector<Load> loads;
    std::vector<std::string> scripts;
    std::deque<std::function<void()>> pendingScripts;
    std::deque<std::function<void(std::shared_ptr<const RgbaImage>)>> pendingSnapshots;
    std::vector<bool> mediaSuspended;
    bool pageMuted = false;
    bool loading = false;
    bool bridgeRemoved = false;
    int stops = 0;

private:
    std::shared_ptr<Layer> layer_ = std::make_shared<Layer>();
};

// Makes fake views and keeps a pointer to each for the test (valid while the view lives).
class FakeWebEngine final : public WebEngine {
public:
    std::unique_ptr<WebView> makeView(const WebViewConfiguration& configuration) override {
        auto view = std::make_unique<FakeWebView>(configuration);
        views.push_back(view.get());
        return view;
    }
    FakeWebView& last() { return *views.back(); }

    std::vector<FakeWebView*> views;
};

}  // namespace vorlith::platform
