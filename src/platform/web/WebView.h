#pragma once

#include "platform/image/RgbaImage.h"
#include "platform/windowing/Layer.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorlith::platform {

// Why a page could not be loaded. Network failures carry the code of the URL error
// domain they correspond to (see UrlErrorCode.h), so the callers' retry rules read the
// same on every engine; other failures have none.
struct WebLoadError {
    std::optional<int> urlErrorCode;
    std::string description;
};

// Why a page's web process ended.
enum class WebProcessTermination {
    // It crashed, or something outside ended it.
    crashed,
    // It used more memory than the engine lets a page have, and the engine ended it.
    exceededMemoryLimit,
    // We ended it (`WebView::terminateWebProcess`).
    ended,
};

// What a page posted to a script message handler.
struct WebScriptMessage {
    // The message body as JSON text ("true", "false", an object…).
    std::string bodyJSON;
    // The page that was showing when it arrived came from an item folder (through the item
    // scheme), the counterpart of a local file page.
    bool fromItemPage = false;
};

struct WebViewConfiguration {
    // Injected at document start into every frame, in the page's own script world.
    std::string userScript;
    // The one script message handler the pages may post to; empty for none.
    std::string messageHandlerName;
    // How long a request for a web address may go without a response.
    std::chrono::seconds requestTimeout{60};
};

// One web page on screen. Pages from an item folder are served through a URI scheme of
// ours that answers only with files inside the folder the page was given (symbolic links
// resolved); pages never get file access, permission requests (camera, microphone,
// location, notifications) and downloads are refused, new windows never open and
// navigations to file: addresses are refused. Nothing a page does opens anything on the
// desktop or waits for a person: printing, file choosers, script dialogs, full screen,
// context menus and authentication are refused or answered at once. A view's web process
// ends with the view. All calls and callbacks on the main thread.
class WebView {
public:
    virtual ~WebView() = default;

    // The navigation's document committed (the counterpart of didCommit).
    std::function<void()> onCommit;
    // The committed document finished loading.
    std::function<void()> onFinish;
    // The committed document's load failed part-way.
    std::function<void(const WebLoadError&)> onFail;
    // The navigation failed before a document committed.
    std::function<void(const WebLoadError&)> onFailProvisional;
    // The page's web process ended (crash, memory limit, killed), saying why.
    std::function<void(WebProcessTermination)> onWebProcessTerminated;
    std::function<void(const WebScriptMessage&)> onScriptMessage;

    // Loads `file` with read access to `readAccessFolder` and nothing outside it.
    virtual void loadFile(const std::filesystem::path& file, const std::filesystem::path& readAccessFolder) = 0;
    // Loads a web address with the configuration's request time-out.
    virtual void loadAddress(const std::string& address) = 0;
    virtual void stopLoading() = 0;
    virtual bool isLoading() const = 0;

    // Runs `script` in the main frame of the page's own world; `completion` (when given)
    // runs once it has been evaluated, whatever the result, unless the view is gone.
    virtual void evaluateScript(const std::string& script, std::function<void()> completion = {}) = 0;
    // A picture of the visible page, or nothing when the engine could not make one.
    virtual void takeSnapshot(std::function<void(std::shared_ptr<const RgbaImage>)> completion) = 0;

    // Silences the whole page at the engine's level.
    virtual void setPageMuted(bool muted) = 0;
    // Pauses every playing media element of the page, or plays again the ones it paused.
    virtual void setMediaSuspended(bool suspended) = 0;
    virtual void setHidden(bool hidden) = 0;
    virtual bool isHidden() const = 0;

    // Ends the page's web process as a crash would; `onWebProcessTerminated` follows.
    virtual void terminateWebProcess() = 0;

    // Removes the injected script and the message handler; no message arrives afterwards.
    virtual void removeBridge() = 0;

    // The layer the view is shown at: put it into a layer tree of a desktop surface.
    virtual std::shared_ptr<Layer> layer() const = 0;
};

// Makes web views that share one engine (a web context with its processes and data).
class WebEngine {
public:
    virtual ~WebEngine() = default;
    virtual std::unique_ptr<WebView> makeView(const WebViewConfiguration& configuration) = 0;
};

}  // namespace vorlith::platform
