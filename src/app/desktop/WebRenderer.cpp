/*
 * Shows a web page, from a local item or a web address, as a wallpaper, and keeps it going through
 * pauses, failed loads and ended web processes. Web view callbacks drive the load: a commit starts
 * a new document and resets what was known of the old one, and the end of the load sends
 * properties and allows snapshots. A pause replaces the page by a picture of it and a resume
 * brings it back. Delayed work checks `isTornDown_`, and much of it also `pauseGeneration_`, which
 * is raised whenever an earlier snapshot or timer no longer applies. Calls into the page go
 * through `run` and the bridge script.
 */
#include "app/desktop/WebRenderer.h"

#include "app/desktop/DesktopWindow.h"
#include "app/desktop/WebBridgeScript.h"
#include "core/models/AppPaths.h"
#include "core/we/WEProject.h"
#include "platform/i18n/Localization.h"
#include "platform/web/ScriptNumber.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace vorlith {
namespace {

// Every script starts so, so that it does nothing on a page without the bridge.
constexpr std::string_view bridgeGuard = "window.__vorlith && ";

// Converts the intervals, whatever their unit, to the scheduler's own; a cast to a coarser unit
// cuts off the fraction.
template <typename Duration>
platform::Duration asDuration(Duration duration) {
    return std::chrono::duration_cast<platform::Duration>(duration);
}

// Resolves links in the part of the path that exists and tidies the rest, so a path that is not
// there yet still gives a result. If the file system reports an error, the path is only tidied as
// text.
std::filesystem::path standardised(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    return error ? path.lexically_normal() : resolved;
}

}  // namespace

// Creation takes two steps because `start` hands out weak pointers to the renderer, and
// `weak_from_this` is empty until a shared pointer owns the object.
std::shared_ptr<WebRenderer> WebRenderer::make(LibraryStore::EntryURL url, double backingScale, Services services) {
    std::shared_ptr<WebRenderer> renderer(new WebRenderer(std::move(url), backingScale, std::move(services)));
    renderer->start();
    return renderer;
}

WebRenderer::WebRenderer(LibraryStore::EntryURL url, double backingScale, Services services)
    : url_(std::move(url)),
      services_(std::move(services)),
      hostView_(std::make_shared<RendererHostView>(backingScale)),
      snapshotLayer_(std::make_shared<platform::Layer>()),
      frameRequests_(services_.scheduler) {
    // Fills in the standard folder when none was supplied, so `load` can call the function without
    // checking it.
    if (!services_.wallpapersDirectory)
        services_.wallpapersDirectory = [] { return AppPaths::standard().wallpapersDirectory(); };
    platform::WebViewConfiguration configuration;
    configuration.userScript = WebBridgeScript::source();
    configuration.messageHandlerName = std::string(WebBridgeScript::handlerName);
    configuration.requestTimeout = requestTimeout;
    webView_ = services_.engine.makeView(configuration);
    snapshotLayer_->contentsGravity = platform::ContentsGravity::resize;
    // The picture layer lies over the page and would cover it, so it stays hidden until a pause
    // has something to show.
    snapshotLayer_->hidden = true;
    // The web view first, the frozen picture above it.
    hostView_->layer()->sublayers.push_back(webView_->layer());
    hostView_->layer()->sublayers.push_back(snapshotLayer_);
}

// `tearDown` returns at once when it has already run, so an explicit call before destruction is
// fine.
WebRenderer::~WebRenderer() { tearDown(); }

void WebRenderer::start() {
    // The callbacks are stored in objects the renderer itself holds; a shared pointer in them
    // would form a cycle and keep the renderer alive for good.
    std::weak_ptr<WebRenderer> weak = weak_from_this();
    webView_->onCommit = [weak] {
        if (auto self = weak.lock()) self->didCommit();
    };
    webView_->onFinish = [weak] {
        if (auto self = weak.lock()) self->loadEnded();
    };
    webView_->onFail = [weak](const platform::WebLoadError& error) {
        if (auto self = weak.lock()) self->didFail(error);
    };
    webView_->onFailProvisional = [weak](const platform::WebLoadError& error) {
        if (auto self = weak.lock()) self->didFailProvisional(error);
    };
    webView_->onWebProcessTerminated = [weak](platform::WebProcessTermination why) {
        if (auto self = weak.lock()) self->webProcessDidTerminate(why);
    };
    webView_->onScriptMessage = [weak](const platform::WebScriptMessage& message) {
        if (auto self = weak.lock()) self->didReceiveMessage(message);
    };
    hostView_->onLayout = [weak] {
        auto self = weak.lock();
        if (!self) return;
        const double width = self->hostView_->width();
        const double height = self->hostView_->height();
        // Both layers fill the host view and are positioned by their centre: at 1920 by 1080 the
        // position is (960, 540).
        for (const auto& layer : {self->webView_->layer(), self->snapshotLayer_}) {
            layer->boundsWidth = width;
            layer->boundsHeight = height;
            layer->positionX = width / 2;
            layer->positionY = height / 2;
        }
        self->snapshotLayer_->contentsScale =
            self->hostView_->window() ? self->hostView_->window()->backingScale() : self->hostView_->fallbackScale();
    };
    // There is no document yet, so this sets just the page mute; the volume follows from
    // `didCommit`.
    applyAudio();
    load();
}

// Readable text for the log. The path is joined on as it is, without percent-encoding.
std::string WebRenderer::urlText() const {
    if (const auto* address = std::get_if<std::string>(&url_)) return *address;
    return "file://" + std::get<std::filesystem::path>(url_).string();
}

// With the guard the script reads `window.__vorlith && __vorlith.…`, so `script` has to be a
// single expression for the guard to cover it.
void WebRenderer::run(const std::string& script, std::function<void()> completion) {
    webView_->evaluateScript(std::string(bridgeGuard) + script, std::move(completion));
}

// Loading.

std::filesystem::path WebRenderer::readAccessDirectory(const std::filesystem::path& file,
                                                       const std::filesystem::path& wallpapersDirectory) {
    // The folder is chosen by where the file is named, not by where a link leads: an entry
    // that is a link out of its item gets the item folder, and the web view then refuses to
    // load it, since it resolves outside. The folder chosen is resolved, so the web view
    // compares resolved paths.
    const std::filesystem::path folder = wallpapersDirectory.lexically_normal();
    const std::filesystem::path named = file.lexically_normal();
    // Comparing whole path components instead of text keeps a folder such as `/w2` from passing as
    // part of `/w`.
    std::vector<std::filesystem::path> folderParts(folder.begin(), folder.end());
    std::vector<std::filesystem::path> fileParts(named.begin(), named.end());
    while (!folderParts.empty() && folderParts.back().empty()) folderParts.pop_back();
    // There must be at least two components after the folder: the item and something in it. With
    // the folder `/w`, the file `/w/42/sub/a.html` has five components against three and gives
    // `/w/42`. The file `/w/a.html` has three against three and falls through to its parent
    // folder.
    if (fileParts.size() > folderParts.size() + 1 &&
        std::equal(folderParts.begin(), folderParts.end(), fileParts.begin())) {
        std::filesystem::path item;
        // The loop includes the index `folderParts.size()`, which is the component right after the
        // folder, the item's own name.
        for (std::size_t i = 0; i <= folderParts.size(); ++i) item /= fileParts[i];
        return standardised(item);
    }
    return standardised(named.parent_path());
}

// Starts the load now and drops a waiting one. Once `stayOnStill` has set a reason, no further
// load begins.
void WebRenderer::load() {
    reloadTask_.cancel();
    if (failureReason_) return;
    // `webProcessDidTerminate` measures from here whether a crash came soon after the load.
    lastLoadStart_ = services_.scheduler.clock().continuousNow();
    if (const auto* file = std::get_if<std::filesystem::path>(&url_)) {
        webView_->loadFile(*file, readAccessDirectory(*file, services_.wallpapersDirectory()));
    } else {
        webView_->loadAddress(std::get<std::string>(url_));
    }
}

// Replaces whatever reload was waiting, so at most one is pending at a time.
void WebRenderer::load(int afterSeconds) {
    reloadTask_.cancel();
    std::weak_ptr<WebRenderer> weak = weak_from_this();
    reloadTask_ = services_.scheduler.after(asDuration(std::chrono::seconds(afterSeconds)), [weak] {
        auto self = weak.lock();
        if (self && !self->isTornDown_) self->load();
    });
}

// A new document has replaced the old one, so flags, timers and properties that belonged to the
// old one are reset. A paused renderer stays paused: the page loads muted, and `loadEnded`
// arranges the freeze.
void WebRenderer::didCommit() {
    if (isTornDown_) return;
    hasDocument_ = true;
    // The address has answered, so the next series of retries would start again with the shortest
    // wait.
    loadRetries_ = 0;
    reloadTask_.cancel();
    isLoaded_ = false;
    committedAt_ = services_.scheduler.clock().continuousNow();
    captureCheck_.cancel();
    settleFreeze_.cancel();
    // Snapshots requested from the previous document are refused when they arrive, as they carry
    // the older number.
    ++pauseGeneration_;
    if (isMediaSuspended_) setMediaSuspended(false);
    resetPageState();
    std::weak_ptr<WebRenderer> weak = weak_from_this();
    // A page whose load drags on gets its properties after this wait instead of going without. The
    // flag set here tells `loadEnded` that they went out early.
    unfinishedLoadProperties_ = services_.scheduler.after(asDuration(latePropertiesWait), [weak] {
        auto self = weak.lock();
        if (!self || self->isTornDown_ || self->isLoaded_) return;
        self->applyInitialProperties();
        self->propertiesSentBeforeLoadEnded_ = true;
    });
    applyAudio();
    // Requests may have been waiting for a document; from now on `commitCaptureWait` limits how
    // long they wait for the load to end.
    captureIfLoaded();
}

// Runs when a load finishes, and also from the failure handlers when a committed document has
// stopped loading, so such a page still gets its properties and can be captured.
void WebRenderer::loadEnded() {
    if (isTornDown_) return;
    isLoaded_ = true;
    loadedAt_ = services_.scheduler.clock().continuousNow();
    applyAudio();
    // The early send may have come before the page installed its listener, so the full set is sent
    // once more. `applyInitialProperties` would do nothing here, because it has already run for
    // this document.
    if (propertiesSentBeforeLoadEnded_) {
        propertiesSentBeforeLoadEnded_ = false;
        applyProperties(&userProperties_, frameRateText());
    } else {
        applyInitialProperties();
    }
    if (paused_) {
        freezeAfterSettling();
    } else {
        keepStillAfterSettling();
    }
    captureIfLoaded();
}

// An empty `appliedProperties_` means the current document has been sent nothing, so
// `setUserProperties` just stores values until the first send. The document's audio listener went
// with it, and the owner is told if there was one.
void WebRenderer::resetPageState() {
    appliedProperties_.reset();
    unfinishedLoadProperties_.cancel();
    propertiesSentBeforeLoadEnded_ = false;
    if (hasAudioListener_) {
        hasAudioListener_ = false;
        if (onWantsAudioSpectrumChange_) onWantsAudioSpectrumChange_();
    }
}

// Pause and resume.

void WebRenderer::setPaused(bool paused) {
    // Repeating the current state does nothing, which keeps a freeze under way from being
    // invalidated by a second pause.
    if (isTornDown_ || failureReason_ || paused == paused_) return;
    paused_ = paused;
    ++pauseGeneration_;
    if (paused) {
        freeze();
    } else {
        thaw();
    }
}

// Takes a picture of a loaded, visible page and leaves the rest to `finishFreeze`. A page that has
// not loaded is only muted; `loadEnded` comes back to it.
void WebRenderer::freeze() {
    if (isLoaded_ && !webView_->isHidden()) {
        std::weak_ptr<WebRenderer> weak = weak_from_this();
        const std::int64_t generation = pauseGeneration_;
        // The page plays on, with its sound, until the picture arrives.
        webView_->takeSnapshot([weak, generation](std::shared_ptr<const platform::RgbaImage> snapshot) {
            if (auto self = weak.lock()) self->finishFreeze(std::move(snapshot), generation);
        });
        return;
    }
    // This is a page that was reloaded behind its picture while paused: the picture is already up,
    // so just the media have to stop.
    if (isLoaded_ && webView_->isHidden() && !isMediaSuspended_) setMediaSuspended(true);
    applyAudio();
}

// Completes the pause once the snapshot has arrived, with or without a picture.
void WebRenderer::finishFreeze(std::shared_ptr<const platform::RgbaImage> snapshot, std::int64_t generation) {
    // The user may have resumed, or resumed and paused again, while the snapshot was taken; the
    // number then differs, and hiding the page on that old answer would be wrong.
    if (isTornDown_ || !paused_ || generation != pauseGeneration_) return;
    if (snapshot) {
        keep(snapshot);
        snapshotLayer_->contents = std::move(snapshot);
        snapshotLayer_->hidden = false;
        webView_->setHidden(true);
        hostView_->setNeedsDisplay();
        rendererLog().debug("Web page {} is paused: its snapshot shows and the page is hidden", urlText());
    } else if (failedFreezeGeneration_ != generation) {
        // Remembering the number allows one retry per pause: the first failure stores it and tries
        // again, and a second failure with the same number takes the last branch.
        failedFreezeGeneration_ = generation;
        rendererLog().error("Web page snapshot failed; trying again");
        freezeAfterSettling();
    } else {
        rendererLog().error("Web page snapshot failed again; the page stays visible while paused");
    }
    if (!isMediaSuspended_) setMediaSuspended(true);
    // With the media suspended, the pause no longer needs the mute, so this sets the page mute
    // back to the user's own choice.
    applyAudio();
}

// Waits for the page to draw before the freeze; a newer request replaces a waiting one, and a
// resume in between cancels its effect through the number.
void WebRenderer::freezeAfterSettling() {
    settleFreeze_.cancel();
    const std::int64_t generation = pauseGeneration_;
    std::weak_ptr<WebRenderer> weak = weak_from_this();
    settleFreeze_ = services_.scheduler.after(asDuration(captureSettleDelay), [weak, generation] {
        auto self = weak.lock();
        if (!self || self->isTornDown_ || !self->paused_ || self->pauseGeneration_ != generation) return;
        self->freeze();
    });
}

void WebRenderer::thaw() {
    // A retry may be waiting a long time when the renderer was paused, so a resume loads at once
    // instead of sitting out the delay.
    if (!hasDocument_ && reloadTask_.isPending()) load();
    if (isMediaSuspended_) setMediaSuspended(false);
    if (webView_->isHidden()) rendererLog().debug("Web page {} is shown again", urlText());
    webView_->setHidden(false);
    snapshotLayer_->hidden = true;
    snapshotLayer_->contents = nullptr;
    hostView_->setNeedsDisplay();
    applyAudio();
}

// Changes the web view and the flag together; the other methods decide by the flag, so suspension
// should go through here.
void WebRenderer::setMediaSuspended(bool suspended) {
    webView_->setMediaSuspended(suspended);
    isMediaSuspended_ = suspended;
}

// Audio.

void WebRenderer::setAudio(float volume, bool muted) {
    if (isTornDown_) return;
    volume_ = volume;
    muted_ = muted;
    applyAudio();
}

void WebRenderer::applyAudio() {
    // Between a pause and its snapshot, and before a paused page has loaded, only the mute
    // keeps it quiet; suspended media are silent anyway.
    const bool pageMuted = muted_ || (paused_ && !isMediaSuspended_);
    webView_->setPageMuted(pageMuted);
    // Without a document there is no bridge to call. The values are stored, and `didCommit` and
    // `loadEnded` apply them.
    if (!hasDocument_ || isTornDown_) return;
    // NaN is handled separately because `std::clamp` would return it unchanged. Other values are
    // limited, so 1.5 becomes 1.
    const double volume = std::isnan(volume_) ? 0.0 : std::clamp(static_cast<double>(volume_), 0.0, 1.0);
    run("__vorlith.setAudio(" + platform::scriptNumber(volume, 3) + ", " + (pageMuted ? "true" : "false") + ")");
}

// Mouse.

void WebRenderer::mouseMoved(Point point) {
    // Points are dropped while paused, and so are infinite or NaN coordinates, which are no
    // position in a page.
    if (!hasDocument_ || paused_ || isTornDown_ || !std::isfinite(point.x) || !std::isfinite(point.y)) return;
    pendingMouse_ = point;
    sendPendingMouse();
}

// Keeps one call to the page under way at a time and remembers just the newest point. If A, B and
// C arrive while A is being handled, C overwrites B and is sent when A is done, so a slow page
// does not build up a queue.
void WebRenderer::sendPendingMouse() {
    if (isMouseInFlight_ || !pendingMouse_) return;
    const Point point = *pendingMouse_;
    pendingMouse_.reset();
    isMouseInFlight_ = true;
    std::weak_ptr<WebRenderer> weak = weak_from_this();
    run("__vorlith.mouse(" + platform::scriptNumber(point.x, 1) + ", " + platform::scriptNumber(point.y, 1) + ")",
        [weak] {
            auto self = weak.lock();
            if (!self || self->isTornDown_) return;
            // Has to be cleared before the next line, which would otherwise return without sending
            // the waiting point.
            self->isMouseInFlight_ = false;
            self->sendPendingMouse();
        });
}

// Properties and frame rate.

std::string WebRenderer::frameRateText() const { return "{\"fps\":" + std::to_string(framesPerSecond_) + "}"; }

// `general` is already JSON text. A null `user`, or the text "null", makes the bridge skip that
// half of the call.
void WebRenderer::applyProperties(const std::map<std::string, WEValue>* user, const std::string& general) {
    run("__vorlith.applyProperties(" + (user ? WEProject::userPropertiesJSON(*user) : std::string("null")) + ", " +
        general + ")");
}

// Sends the full set once per document, whichever comes first: the end of the load or the
// late-properties timer.
void WebRenderer::applyInitialProperties() {
    if (appliedProperties_) return;
    appliedProperties_ = userProperties_;
    applyProperties(&userProperties_, frameRateText());
}

void WebRenderer::setUserProperties(const std::map<std::string, WEValue>& properties) {
    if (isTornDown_) return;
    userProperties_ = properties;
    // Nothing has been sent to this document yet; the first send will take the stored values.
    if (!appliedProperties_) return;
    // Only new or changed keys go to the page: after {a: 1, b: 2}, the set {a: 1, b: 3} sends b
    // alone. An equal set sends nothing and leaves a frozen picture as it is.
    std::map<std::string, WEValue> changed;
    for (const auto& [key, value] : properties) {
        auto before = appliedProperties_->find(key);
        if (before == appliedProperties_->end() || !(before->second == value)) changed.emplace(key, value);
    }
    appliedProperties_ = properties;
    if (changed.empty()) return;
    applyProperties(&changed, "null");
    // A frozen page would still show its look from before the change, so it needs a new picture.
    // It is unhidden first, because `freeze` takes a snapshot only of a page that is not hidden.
    if (paused_ && isLoaded_) {
        // The old picture stays above the page until a fresh one replaces it.
        webView_->setHidden(false);
        hostView_->setNeedsDisplay();
        // Refuses a snapshot that is still under way and may show the old values.
        ++pauseGeneration_;
        freezeAfterSettling();
        if (!isMediaSuspended_) applyAudio();
    }
}

void WebRenderer::setPerformance(const Performance& performance) {
    if (isTornDown_ || performance.framesPerSecond == framesPerSecond_) return;
    framesPerSecond_ = performance.framesPerSecond;
    // Sends the frame rate alone. Before the first send storing it is enough, as `frameRateText`
    // reads it then.
    if (appliedProperties_) applyProperties(nullptr, frameRateText());
}

// Audio spectrum.

void WebRenderer::didReceiveMessage(const platform::WebScriptMessage& message) {
    // Only local pages get the system's sound; the bridge posts from the main frame only.
    if (isTornDown_ || !message.fromItemPage) return;
    // Any body other than a bare true counts as no wish, including text that the page posts
    // through the same handler.
    const bool wish = message.bodyJSON == "true";
    if (wish == hasAudioListener_) return;
    hasAudioListener_ = wish;
    if (onWantsAudioSpectrumChange_) onWantsAudioSpectrumChange_();
}

void WebRenderer::deliverAudioSpectrum(std::span<const float> levels) {
    // Levels that arrive while the page is still busy with the last ones are dropped, not kept,
    // since newer ones follow.
    if (!hasAudioListener_ || !hasDocument_ || paused_ || isTornDown_ || isAudioInFlight_) return;
    isAudioInFlight_ = true;
    std::string script = "__vorlith.audio([";
    // Estimates six characters a level, as in "0.125,", plus the two that close the call; a longer
    // text would just make the string grow.
    script.reserve(script.size() + levels.size() * 6 + 2);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (i > 0) script += ',';
        // NaN and infinity become 0, so what the page receives are numbers from 0 to 1.
        const double level = std::isfinite(levels[i]) ? std::clamp(static_cast<double>(levels[i]), 0.0, 1.0) : 0.0;
        script += platform::scriptNumber(level, 3);
    }
    script += "])";
    std::weak_ptr<WebRenderer> weak = weak_from_this();
    run(script, [weak] {
        if (auto self = weak.lock()) self->isAudioInFlight_ = false;
    });
}

// Frame capture.

void WebRenderer::captureFrame(FrameCompletion completion) {
    if (isTornDown_) return completion(nullptr);
    std::weak_ptr<WebRenderer> weak = weak_from_this();
    frameRequests_.wait(std::move(completion), [weak] {
        if (auto self = weak.lock()) self->captureIfLoaded();
    });
}

// Answers all waiting requests with one picture, as soon as one can be had. It is called again
// whenever something changes that may allow it, so it can simply return when it is too early.
void WebRenderer::captureIfLoaded() {
    if (isTornDown_ || isCapturing_ || frameRequests_.pendingCount() == 0) return;
    // A hidden page is frozen or has been given up; the picture shown in its place is the answer.
    if (webView_->isHidden()) {
        frameRequests_.resolveAll(snapshotLayer_->contents);
        return;
    }
    std::optional<platform::ContinuousInstant> ready;
    // A finished load needs just a short time to settle. A document that is still loading is
    // captured after the longer way round, counted from its commit, so a page that does not finish
    // can still answer.
    if (isLoaded_ && loadedAt_) {
        ready = *loadedAt_ + asDuration(captureSettleDelay);
    } else if (hasDocument_ && committedAt_) {
        ready = *committedAt_ + asDuration(commitCaptureWait);
    } else {
        // There is no document yet. The requests stay in the queue, and `didCommit` calls this
        // method again.
        return;
    }
    if (services_.scheduler.clock().continuousNow() < *ready) return scheduleCaptureCheck(*ready);
    isCapturing_ = true;
    std::weak_ptr<WebRenderer> weak = weak_from_this();
    webView_->takeSnapshot([weak](std::shared_ptr<const platform::RgbaImage> snapshot) {
        auto self = weak.lock();
        if (!self) return;
        self->isCapturing_ = false;
        // Each good capture also becomes the latest still, which would stand in for the page if it
        // had to be given up.
        self->keep(snapshot);
        self->frameRequests_.resolveAll(snapshot);
    });
}

void WebRenderer::scheduleCaptureCheck(platform::ContinuousInstant at) {
    // An earlier check may be set for the commit wait; once the load has ended, the new time
    // replaces it.
    captureCheck_.cancel();
    std::weak_ptr<WebRenderer> weak = weak_from_this();
    const platform::Duration wait = at - services_.scheduler.clock().continuousNow();
    captureCheck_ = services_.scheduler.after(wait, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->captureCheck_ = platform::Timer();
        self->captureIfLoaded();
    });
}

// Failures.

void WebRenderer::didFail(const platform::WebLoadError& error) {
    if (isTornDown_) return;
    rendererLog().error("Web page load failed: {}", error.description);
    // The load broke off after its commit, so what has arrived is treated as the finished page,
    // unless another load is already running.
    if (!webView_->isLoading()) loadEnded();
}

void WebRenderer::didFailProvisional(const platform::WebLoadError& error) {
    if (isTornDown_) return;
    rendererLog().error("Web page could not be loaded: {}", error.description);
    retryIfUnreachable(error);
    // A navigation that fails before its commit leaves the previous document in place; if that one
    // had not finished, its load counts as ended now.
    if (hasDocument_ && !isLoaded_ && !webView_->isLoading()) loadEnded();
}

// Retries only web addresses that have not shown a document, and only for errors listed as
// transient; a local file would fail the same way again.
void WebRenderer::retryIfUnreachable(const platform::WebLoadError& error) {
    if (std::holds_alternative<std::filesystem::path>(url_) || hasDocument_ || isTornDown_) return;
    if (!error.urlErrorCode || std::find(transientLoadErrors.begin(), transientLoadErrors.end(), *error.urlErrorCode) ==
                                   transientLoadErrors.end())
        return;
    // The first four failures use entries 0 to 3, and later ones stay at entry 3. From the fifth
    // on, a paused renderer uses its own delay instead, and `thaw` cuts that wait short.
    const int delay = paused_ && loadRetries_ >= 4
                          ? pausedRetryDelay
                          : retryDelays[static_cast<std::size_t>(std::min<std::int64_t>(loadRetries_, 3))];
    ++loadRetries_;
    rendererLog().info("Retrying {} in {}s", urlText(), delay);
    load(delay);
}

void WebRenderer::webProcessDidTerminate(platform::WebProcessTermination why) {
    if (isTornDown_ || failureReason_) return;
    if (why == platform::WebProcessTermination::exceededMemoryLimit) return memoryLimitDidEndPage();
    const auto now = services_.scheduler.clock().continuousNow();
    // A crash within the window after the last load start lengthens the streak; a page that ran
    // longer starts again at 1.
    if (lastLoadStart_ && now - *lastLoadStart_ < asDuration(crashStreakWindow)) {
        ++crashStreak_;
    } else {
        crashStreak_ = 1;
    }
    // Streaks 1 to 4 pick entries 0 to 3, and longer ones stay at entry 3.
    const int delay = crashReloadDelays[static_cast<std::size_t>(std::min<std::int64_t>(crashStreak_, 4) - 1)];
    rendererLog().error("Web content process terminated; reloading {} in {}s", urlText(), delay);
    // Has to come before the reload, so that nothing is sent to the page that is gone while the
    // next one loads.
    forgetDocument();
    if (delay == 0) {
        load();
    } else {
        load(delay);
    }
}

// Clears what belonged to the ended page but leaves the picture layer alone, so a paused wallpaper
// keeps showing its picture during the reload.
void WebRenderer::forgetDocument() {
    hasDocument_ = false;
    isLoaded_ = false;
    ++pauseGeneration_;
    stillPicture_.cancel();
    resetPageState();
    if (isMediaSuspended_) setMediaSuspended(false);
    applyAudio();
}

void WebRenderer::memoryLimitDidEndPage() {
    const auto now = services_.scheduler.clock().continuousNow();
    // Only kills inside the window count, so a page that goes over its limit now and then is
    // reloaded each time.
    std::erase_if(memoryKills_,
                  [&](platform::ContinuousInstant at) { return now - at >= asDuration(memoryKillWindow); });
    memoryKills_.push_back(now);
    forgetDocument();
    if (memoryKills_.size() >= memoryKillLimit) {
        rendererLog().error("Web page {} went over its memory limit {} times in {} minutes; it stays on its still",
                            urlText(), memoryKills_.size(), memoryKillWindow.count());
        // The sentence shown to the user spells out the ten minutes and the three times, so it has
        // to be changed together with `memoryKillWindow` and `memoryKillLimit`.
        stayOnStill(tr("这个网页在十分钟内三次超出了网页壁纸可用的内存，所以停在它的静态画面上"));
        return;
    }
    // The list holds at least the kill just added, so the index starts at 0; beyond the end of the
    // table the last delay is used again.
    const int delay = memoryKillReloadDelays[std::min(memoryKills_.size(), memoryKillReloadDelays.size()) - 1];
    rendererLog().error("Web page {} went over its memory limit and was ended; reloading in {}s", urlText(), delay);
    load(delay);
}

void WebRenderer::stayOnStill(const std::string& reason) {
    // From here on the renderer no longer loads, pauses or retries, because those methods check
    // this reason.
    failureReason_ = reason;
    reloadTask_.cancel();
    settleFreeze_.cancel();
    captureCheck_.cancel();
    unfinishedLoadProperties_.cancel();
    ++pauseGeneration_;
    // The page's last picture stands in for it, and answers every capture from now on.
    snapshotLayer_->contents = still_;
    snapshotLayer_->hidden = false;
    webView_->setHidden(true);
    hostView_->setNeedsDisplay();
    frameRequests_.resolveAll(still_);
    std::weak_ptr<WebRenderer> weak = weak_from_this();
    // The owner hears of the failure in a later turn of the loop, after this method has finished,
    // and not at all if the renderer was torn down in between.
    services_.scheduler.post([weak] {
        auto self = weak.lock();
        if (self && !self->isTornDown_ && self->onFailure_ && self->failureReason_)
            self->onFailure_(*self->failureReason_);
    });
}

// Takes a first picture of a running page, so that there is one to fall back on even if it is
// never paused or captured.
void WebRenderer::keepStillAfterSettling() {
    if (still_) return;
    stillPicture_.cancel();
    const std::int64_t generation = pauseGeneration_;
    std::weak_ptr<WebRenderer> weak = weak_from_this();
    stillPicture_ = services_.scheduler.after(asDuration(captureSettleDelay), [weak, generation] {
        auto self = weak.lock();
        // A capture under way or asked for brings a picture anyway.
        if (!self || self->isTornDown_ || self->still_ || self->pauseGeneration_ != generation ||
            self->webView_->isHidden() || self->isCapturing_ || self->frameRequests_.pendingCount() > 0)
            return;
        self->webView_->takeSnapshot([weak](std::shared_ptr<const platform::RgbaImage> picture) {
            if (auto renderer = weak.lock()) renderer->keep(picture);
        });
    });
}

// Failed snapshots are ignored, so an older good picture survives them. After a failure the still
// no longer changes.
void WebRenderer::keep(const std::shared_ptr<const platform::RgbaImage>& picture) {
    if (picture && !failureReason_) still_ = picture;
}

// Tear-down.

void WebRenderer::tearDown() {
    if (isTornDown_) return;
    // Set before anything else, so that calls coming back in from the steps below return at once.
    isTornDown_ = true;
    ++pauseGeneration_;
    // Waiting captures are answered with nothing, since each request is owed one answer.
    frameRequests_.resolveAll(nullptr);
    captureCheck_.cancel();
    settleFreeze_.cancel();
    unfinishedLoadProperties_.cancel();
    reloadTask_.cancel();
    stillPicture_.cancel();
    onFailure_ = nullptr;
    // The callbacks are cleared before the load is stopped and the process ended, as both could
    // otherwise report a failure and start a reload.
    webView_->onCommit = nullptr;
    webView_->onFinish = nullptr;
    webView_->onFail = nullptr;
    webView_->onFailProvisional = nullptr;
    webView_->onWebProcessTerminated = nullptr;
    webView_->stopLoading();
    if (!isMediaSuspended_) setMediaSuspended(true);
    webView_->removeBridge();
    webView_->onScriptMessage = nullptr;
    // The page is never shown again: its process ends now, whatever its scripts are doing.
    webView_->terminateWebProcess();
    hasAudioListener_ = false;
    onWantsAudioSpectrumChange_ = nullptr;
    auto& sublayers = hostView_->layer()->sublayers;
    // Takes the page's layer out of the host view, which the manager may still hold after this.
    sublayers.erase(std::remove(sublayers.begin(), sublayers.end(), webView_->layer()), sublayers.end());
    snapshotLayer_->contents = nullptr;
    hostView_->setNeedsDisplay();
    hostView_->onLayout = nullptr;
}

}  // namespace vorlith
