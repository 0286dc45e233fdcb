/*
 * Plays a live scene in a separate host process and shows its frames in a layer above the still,
 * which takes over when the host fails. begin hooks the foreign window; once that can take frames,
 * startHost launches the process, opens the channel and sends the state the setters have stored so
 * far. Later changes go out as single messages, answers arrive in received, and a repeating watch
 * ends a host that is silent, slow or too large. Failures go through fail and an orderly end
 * through stop; after either, send drops messages and no host is started again.
 */
#include "app/desktop/SceneProcessRenderer.h"

#include "app/desktop/DesktopWindow.h"

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace vorlith {
namespace {

namespace sc = scenechannel;

// Shifting by 20 bits divides by 1,048,576 and rounds down: 1,572,864 bytes read as "1".
std::string wholeMegabytes(std::int64_t bytes) { return std::to_string(bytes >> 20); }

bool finitePoint(Point point) { return std::isfinite(point.x) && std::isfinite(point.y); }

}  // namespace

std::shared_ptr<SceneProcessRenderer> SceneProcessRenderer::make(LiveScene scene,
                                                                 std::shared_ptr<WallpaperRenderer> still,
                                                                 const DisplayInfo& display,
                                                                 std::shared_ptr<platform::ForeignFrameView> window,
                                                                 Services services) {
    std::shared_ptr<SceneProcessRenderer> renderer(
        new SceneProcessRenderer(std::move(scene), std::move(still), display, std::move(window), std::move(services)));
    // Kept out of the constructor: weak_from_this is empty until a shared pointer owns the object,
    // and the callbacks hooked in begin would then do nothing.
    renderer->begin();
    return renderer;
}

SceneProcessRenderer::SceneProcessRenderer(LiveScene scene, std::shared_ptr<WallpaperRenderer> still,
                                           const DisplayInfo& display,
                                           std::shared_ptr<platform::ForeignFrameView> window, Services services)
    : services_(std::move(services)),
      scene_(std::move(scene)),
      display_(display),
      still_(std::move(still)),
      window_(std::move(window)),
      frameRequests_(std::make_unique<FrameRequests>(services_.scheduler)) {
    // The scale to fall back on while the view is in no window; a display scale that isn't
    // positive counts as 1, since layout divides by it.
    hostView_ = std::make_shared<RendererHostView>(display.backingScale > 0 ? display.backingScale : 1);
    if (still_) hostView_->layer()->sublayers.push_back(still_->view()->layer());
    // Above the still, which stays under it: when the host ends, hiding this shows the still.
    sceneLayer_ = std::make_shared<platform::Layer>();
    sceneLayer_->hidden = true;
    sceneLayer_->contentsGravity = platform::ContentsGravity::resize;
    sceneLayer_->nativeView = window_->nativeView();
    hostView_->layer()->sublayers.push_back(sceneLayer_);
}

// The window is shared and can outlive this object, so its callbacks are taken off here too, for a
// renderer that was never stopped.
SceneProcessRenderer::~SceneProcessRenderer() {
    if (window_) {
        window_->setOnChange(nullptr);
        window_->setOnBufferFree(nullptr);
    }
}

void SceneProcessRenderer::begin() {
    hostView_->onLayout = weakly([](SceneProcessRenderer& self) { self.layout(); });
    window_->setOnChange(weakly([](SceneProcessRenderer& self) { self.windowChanged(); }));
    window_->setOnBufferFree([weak = weak_from_this()](std::uint32_t generation, std::uint32_t index) {
        if (auto self = weak.lock()) self->send(sc::FrameBufferFree{.generation = generation, .index = index});
    });
    // The window may be ready already, with no change left to report, so its state is looked at
    // once here.
    windowChanged();
}

double SceneProcessRenderer::now() const {
    return std::chrono::duration<double>(services_.scheduler.clock().hostNow().time_since_epoch()).count();
}

double SceneProcessRenderer::backingScale() const {
    if (DesktopWindow* window = hostView_->window()) return window->backingScale();
    return hostView_->fallbackScale();
}

// A pid whose process has ended can be given to another process by the system, so 0 is returned
// from then on.
pid_t SceneProcessRenderer::hostPid() const { return host_ && !host_->hasEnded() ? host_->pid() : 0; }

// Messages sent before the host exists are dropped here. Settings survive that, because their
// setters store them and Start carries them; pointer events from that time are gone.
void SceneProcessRenderer::send(const sc::Message& message) {
    if (channel_ && !failed_ && !isTornDown_) channel_->send(message);
}

// Starts the host or keeps it informed, depending on whether there is one. Without a host it waits
// until the window has an id or takes buffers; with one it sends the new geometry, then buffers if
// they changed. layout ends by calling this, so a change of size can also be what starts the host.
void SceneProcessRenderer::windowChanged() {
    if (failed_ || isTornDown_) return;
    if (!host_) {
        if (window_->window() != 0 || window_->takesBuffers()) startHost();
        return;
    }
    const auto pixels = window_->pixelSize();
    send(sc::WindowChanged{.viewWidth = hostView_->width(),
                           .viewHeight = hostView_->height(),
                           .width = pixels.width,
                           .height = pixels.height,
                           .backingScale = backingScale()});
    sendBuffers();
}

// Sends each new generation of shared buffers once: sentBuffers_ remembers the last one sent, so
// repeated window changes with the same buffers cost no descriptor and no message.
void SceneProcessRenderer::sendBuffers() {
    if (!window_->takesBuffers() || !channel_) return;
    const auto buffers = window_->buffers();
    if (!buffers || buffers->generation == sentBuffers_) return;
    // The host's own descriptor of the file, sent beside the message.
    const int copy = fcntl(buffers->file, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        fail("no shared memory for its frames could be handed to its scene host", false);
        return;
    }
    // Set only after the descriptor was copied; frameDrawn also compares against it to tell
    // current buffers from replaced ones.
    sentBuffers_ = buffers->generation;
    send(sc::FrameBuffers{.generation = buffers->generation,
                          .width = buffers->width,
                          .height = buffers->height,
                          .stride = buffers->stride,
                          .count = buffers->count,
                          .file = std::make_shared<const sc::File>(copy)});
}

// Hands a drawn buffer to the window. One that is shown goes back to the host later, through the
// buffer-free callback hooked in begin; one that is passed over goes back from here, but only if
// its generation is the one last sent.
void SceneProcessRenderer::frameDrawn(const sc::FrameDrawn& frame) {
    if (!window_->takesBuffers()) {
        fail("its scene host sent a frame in buffers it was never given");
        return;
    }
    switch (window_->show(frame.generation, frame.index)) {
        case platform::ForeignFrameView::Shown::shown: break;
        case platform::ForeignFrameView::Shown::passed:
            // Not shown (the view is hidden): the host may write it again at once.
            if (frame.generation == sentBuffers_)
                send(sc::FrameBufferFree{.generation = frame.generation, .index = frame.index});
            break;
        case platform::ForeignFrameView::Shown::refused:
            fail("its scene host sent a frame in a buffer that was not its to write");
            break;
    }
}

// Launches the process, connects the channel and sends Start before anything else, so the host
// knows its scene and window before buffers or a capture request reach it. If the launch throws,
// no channel exists and the still takes over.
void SceneProcessRenderer::startHost() {
    int socket = -1;
    try {
        host_ =
            SceneHostProcess::start(services_.program, services_.limits, socket, [weak = weak_from_this()](int status) {
                if (auto self = weak.lock())
                    self->fail("its scene host ended: " + SceneHostProcess::describeExit(status));
            });
    } catch (const std::exception& error) {
        fail(error.what(), false);
        return;
    }
    // The channel belongs to this object, so its callbacks hold weak pointers; strong ones would
    // form a cycle that keeps both alive.
    channel_ = std::make_unique<sc::Endpoint>(
        socket,
        [weak = weak_from_this()](sc::Message message) {
            if (auto self = weak.lock()) self->received(std::move(message));
        },
        [weak = weak_from_this()](const std::string& why) {
            if (auto self = weak.lock()) self->fail("its scene host's channel ended: " + why);
        });
    rendererLog().notice("Scene {} plays in scene host process {}", scene_.project, host_->pid());
    // Silence and loading time are both measured from here until the first message arrives.
    startedAt_ = lastHeard_ = now();
    const auto pixels = window_->pixelSize();
    sc::Start start;
    start.project = scene_.project.string();
    start.assets = scene_.assets.string();
    // None where frames go in shared buffers.
    start.window = window_->window();
    start.viewWidth = hostView_->width();
    start.viewHeight = hostView_->height();
    start.width = pixels.width;
    start.height = pixels.height;
    start.backingScale = backingScale();
    start.scaleMode = static_cast<std::int32_t>(scaleMode_);
    start.framesPerSecond = performance_.framesPerSecond;
    start.renderScale = performance_.renderScale;
    start.paused = paused_;
    start.volume = volume_;
    start.muted = muted_;
    start.language = services_.scriptLanguage;
    start.properties = properties_;
    start.media = nowPlaying_;
    send(start);
    sendBuffers();
    // Captures asked for before the channel existed could not be sent. One request serves them
    // all, since a reply resolves every waiting one.
    if (frameRequests_->pendingCount() > 0) send(sc::CaptureRequest{});
    watchdog_ = services_.scheduler.after(watchEvery, weakly([](SceneProcessRenderer& self) { self.watch(); }));
}

// Checks the host's time and memory limits at each tick. The first condition that holds gives the
// reason for the failure, and memory is read only when no time limit was passed; a size that can't
// be read comes back as 0.
void SceneProcessRenderer::watch() {
    if (failed_ || isTornDown_ || !host_) return;
    // Armed again before the checks, so that a fail below cancels this new timer through endHost.
    watchdog_ = services_.scheduler.after(watchEvery, weakly([](SceneProcessRenderer& self) { self.watch(); }));
    const double at = now();
    const auto seconds = [](platform::Duration duration) { return std::chrono::duration<double>(duration).count(); };
    if (at - lastHeard_ > seconds(silenceLimit)) {
        fail("its scene host stopped answering for over " + std::to_string(std::lround(seconds(silenceLimit))) +
             " seconds");
    } else if (live_ && frameInFlight_ && at - frameSince_ > seconds(frameLimit) &&
               at - lastHeard_ <= seconds(answerGrace)) {
        // Only while the host still answers: one that went silent with a frame in flight (a
        // stopped process) is ended as silent, within the silence bound of its last word.
        fail("a frame took over " + std::to_string(std::lround(seconds(frameLimit))) + " seconds to draw");
    } else if (loaded_ && !live_ && frameInFlight_ && at - frameSince_ > seconds(firstFrameLimit)) {
        // A scene whose first frame never ends (a script's first update that never returns)
        // is ended from the end of its load on, not only by the bound on the whole start.
        fail("its first frame took over " + std::to_string(std::lround(seconds(firstFrameLimit))) + " seconds to draw");
    } else if (!live_ && at - startedAt_ > seconds(loadTimeout)) {
        fail("its scene host did not show its first frame within " + std::to_string(std::lround(seconds(loadTimeout))) +
             " seconds of its start");
    } else if (const std::int64_t resident = host_->residentBytes(); resident > services_.limits.memoryBytes) {
        fail("its scene host took " + wholeMegabytes(resident) + " MB of memory, over " +
             wholeMegabytes(services_.limits.memoryBytes) + " MB");
    }
}

// Any message is a sign of life, so lastHeard_ moves before the type is looked at, and the
// branches use it as the present time. Messages that arrive after a failure or a stop are ignored.
void SceneProcessRenderer::received(sc::Message message) {
    if (failed_ || isTornDown_) return;
    lastHeard_ = now();
    std::visit(
        [this](auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, sc::Heartbeat>) {
                // frameSince_ marks when the present frame began, as far as heartbeats tell, so
                // both old values must be compared before they are overwritten. If the host was
                // idle and heartbeats at 10 s and 11 s both report 40 frames done and one in
                // flight, the first sets it to 10 and the second leaves it there; at 12 s the
                // frame counts as 2 s old.
                if (m.framesDone != framesDone_ || !frameInFlight_) frameSince_ = lastHeard_;
                framesDone_ = m.framesDone;
                frameInFlight_ = m.frameInFlight;
            } else if constexpr (std::is_same_v<M, sc::Loaded>) {
                if (loaded_) return;
                loaded_ = true;
                usesAudio_ = m.usesAudio;
                // A canvas with a side that isn't finite is left out, and the layout below goes on
                // with the former one.
                if (std::isfinite(m.canvas.width) && std::isfinite(m.canvas.height)) canvas_ = m.canvas;
                window_->setRowAlignment(m.rowAlignment);
                // Shown from now on; the still shows through the window until the host
                // presents its first frame there.
                sceneLayer_->hidden = false;
                layout();
                if (usesAudio_ && onWantsAudioSpectrumChange_) onWantsAudioSpectrumChange_();
            } else if constexpr (std::is_same_v<M, sc::FirstFrame>) {
                live_ = true;
                // The time spent on the first frame must not count against the limit for later
                // ones, which applies as soon as live_ is set.
                frameSince_ = lastHeard_;
            } else if constexpr (std::is_same_v<M, sc::Failed>) {
                fail(m.reason.empty() ? std::string("its scene host failed") : m.reason, m.ended);
            } else if constexpr (std::is_same_v<M, sc::PressRegions>) {
                if (m.regions == pressRegions_) return;
                pressRegions_ = std::move(m.regions);
                if (onPressRegionsChange_) onPressRegionsChange_();
            } else if constexpr (std::is_same_v<M, sc::MediaState>) {
                // The whole state is replaced, but the callback runs only when the wish for media
                // flips.
                const bool wished = media_.wantsMedia;
                media_ = m;
                if (wished != media_.wantsMedia && onWantsMediaChange_) onWantsMediaChange_();
            } else if constexpr (std::is_same_v<M, sc::Trial>) {
                // A repeated report runs no callback. The flag also tells fail and stop that a
                // trial is still open and has to be closed.
                if (m.started == onTrial_) return;
                onTrial_ = m.started;
                if (auto& callback = m.started ? onTrialStarted_ : onTrialEnded_) callback();
            } else if constexpr (std::is_same_v<M, sc::CaptureReply>) {
                frameRequests_->resolveAll(m.picture.image);
            } else if constexpr (std::is_same_v<M, sc::Still>) {
                if (m.picture.image && onStill_) onStill_(m.picture.image, m.canvas);
            } else if constexpr (std::is_same_v<M, sc::FrameDrawn>) {
                frameDrawn(m);
            } else {
                // What the application sends is never sent back: a host that does is broken.
                fail("its scene host sent a message only the application sends");
            }
        },
        message);
}

// Gives up live play once and for all. failed_ is set first, so the host's exit and the channel's
// end, which endHost brings about, come back here without effect. What the host had provided is
// then withdrawn: its layer is hidden, its press regions and open trial are cleared with their
// callbacks, and waiting captures are answered from the still, or with null when there is none.
void SceneProcessRenderer::fail(const std::string& reason, bool ended) {
    if (failed_ || isTornDown_) return;
    failed_ = true;
    if (ended && onHostEnded_) onHostEnded_();
    rendererLog().error("Scene {} can't play live, {}; showing its still", scene_.project, reason);
    endHost();
    sceneLayer_->hidden = true;
    hostView_->setNeedsDisplay();
    if (!pressRegions_.empty()) {
        pressRegions_.clear();
        if (onPressRegionsChange_) onPressRegionsChange_();
    }
    if (onTrial_) {
        onTrial_ = false;
        if (onTrialEnded_) onTrialEnded_();
    }
    if (still_ && frameRequests_->pendingCount() > 0) {
        // The strong pointer keeps the renderer, and with it the waiting requests, until the still
        // has answered.
        still_->captureFrame(
            [self = shared_from_this()](FrameImage image) { self->frameRequests_->resolveAll(image); });
    } else {
        frameRequests_->resolveAll(nullptr);
    }
    // Posted rather than called, so the owner hears of it after the present call has unwound. A
    // stop before then clears onFailure_, and the posted call does nothing.
    services_.scheduler.post(weakly([](SceneProcessRenderer& self) {
        if (self.onFailure_) self.onFailure_();
    }));
}

// Both callers set failed_ or isTornDown_ beforehand; otherwise the end caused here would be
// reported as a failure of the host. host_ itself is kept.
void SceneProcessRenderer::endHost() {
    watchdog_.cancel();
    if (channel_) channel_->close();
    channel_.reset();
    // Killed, never waited for: the child watch reaps it.
    if (host_) host_->kill();
}

// Lays out in view pixels and places the layer in points, its position being its centre measured
// from the top left. At scale 2, a 1280 × 800 point view is 2560 × 1600 pixels; a 1920 × 1080
// canvas in fit mode gets the frame (0, 80, 2560, 1440), so the layer is 1280 × 720 points with
// its centre at (640, (1600 − 1520 + 720) / 2 = 400).
void SceneProcessRenderer::layout() {
    if (still_) still_->view()->setFrameSize(hostView_->width(), hostView_->height());
    const double s = backingScale();
    const Size v{hostView_->width() * s, hostView_->height() * s};
    const SceneLayout next = SceneLayout::make(canvas_, v, scaleMode_, performance_.renderScale);
    sceneLayer_->boundsWidth = next.frame.width / s;
    sceneLayer_->boundsHeight = next.frame.height / s;
    sceneLayer_->positionX = (next.frame.minX() + next.frame.width / 2) / s;
    sceneLayer_->positionY = (v.height - next.frame.maxY() + next.frame.height / 2) / s;
    sceneLayer_->contentsScale = s;
    layout_ = next;
    hostView_->setNeedsDisplay();
    windowChanged();
}

void SceneProcessRenderer::sendSettings() {
    send(sc::Settings{.framesPerSecond = performance_.framesPerSecond,
                      .renderScale = performance_.renderScale,
                      .scaleMode = static_cast<std::int32_t>(scaleMode_)});
}

void SceneProcessRenderer::setScaleMode(ScaleMode mode) {
    // The still gets the mode even when it equals the stored one, as that comparison speaks only
    // for the scene.
    if (still_) still_->setScaleMode(mode);
    if (mode == scaleMode_) return;
    scaleMode_ = mode;
    sendSettings();
    layout();
}

void SceneProcessRenderer::setPerformance(const Performance& performance) {
    if (performance == performance_) return;
    performance_ = performance;
    // Settings go out before layout, whose window message then finds the host with the new values.
    sendSettings();
    layout();
}

void SceneProcessRenderer::setAudio(float volume, bool muted) {
    volume_ = volume;
    muted_ = muted;
    send(sc::Audio{.volume = volume, .muted = muted});
}

void SceneProcessRenderer::setPaused(bool paused) {
    if (still_) still_->setPaused(paused);
    if (paused == paused_) return;
    paused_ = paused;
    send(sc::Pause{.paused = paused});
}

// Points are in view points, from the top left, and go to the host unscaled; one that isn't finite
// is dropped.
void SceneProcessRenderer::mouseMoved(Point point) {
    if (!finitePoint(point)) return;
    send(sc::PointerMoved{.x = point.x, .y = point.y});
}

void SceneProcessRenderer::pointerLeft() { send(sc::PointerLeft{}); }

// Tells whether the scene takes the button event. A press counts only inside the picture; a
// release is passed on from anywhere, even without a point, so that a button pressed in the scene
// doesn't stay down there. With the layout worked out above layout(), a press at (100, 20) is view
// pixel (200, 40), above the picture's top row at 80, and gives false.
bool SceneProcessRenderer::mouseButton(bool down, std::optional<Point> point) {
    if (failed_ || isTornDown_ || !loaded_ || !layout_) return false;
    if (point && !finitePoint(*point)) point.reset();
    const double s = backingScale();
    std::optional<Point> inside;
    if (point) inside = layout_->pointer(Point{point->x * s, point->y * s});
    if (down && !inside) return false;
    // The host gets the point in view points, as for moves; the drawable pixel served only for the
    // test above.
    send(sc::PointerButton{.down = down, .at = point});
    return true;
}

void SceneProcessRenderer::deliverAudioSpectrum(std::span<const float> levels) {
    if (!wantsAudioSpectrum()) return;
    sc::AudioSpectrum spectrum;
    // At most maxSpectrum levels go out, and one that isn't finite becomes 0.
    for (float level : levels.first(std::min<std::size_t>(levels.size(), sc::maxSpectrum)))
        spectrum.levels.push_back(std::isfinite(level) ? level : 0.0f);
    send(spectrum);
}

void SceneProcessRenderer::receiveMedia(const std::optional<WESceneMedia>& media) {
    nowPlaying_ = media;
    send(sc::NowPlaying{.media = media});
}

// The full map is sent each time, not the difference, and an equal one is not sent at all.
void SceneProcessRenderer::setUserProperties(const std::map<std::string, WEValue>& values) {
    if (values == properties_) return;
    properties_ = values;
    send(sc::Properties{.values = values});
}

// Who answers depends on the state: after a stop the answer is null at once, after a failure the
// still gives it, and otherwise the request waits for the host.
void SceneProcessRenderer::captureFrame(FrameCompletion completion) {
    if (isTornDown_) {
        completion(nullptr);
        return;
    }
    if (failed_) {
        if (still_)
            still_->captureFrame(std::move(completion));
        else
            completion(nullptr);
        return;
    }
    // Answered by the host's reply, a failure or a stop; or by the request's own time-out.
    frameRequests_->wait(std::move(completion), [this] {
        // Without a channel nothing is asked yet; startHost sends the request once it has one.
        if (channel_) send(sc::CaptureRequest{});
    });
}

// Ends live play for good without reporting a failure; a second call does nothing. Callbacks are
// cleared before waiting captures are answered with null, so the owner hears nothing more except
// the end of an open trial. The still stays in place until tearDown.
void SceneProcessRenderer::stop() {
    if (isTornDown_) return;
    isTornDown_ = true;
    endHost();
    onFailure_ = nullptr;
    onHostEnded_ = nullptr;
    onWantsAudioSpectrumChange_ = nullptr;
    onWantsMediaChange_ = nullptr;
    onTrialStarted_ = nullptr;
    onStill_ = nullptr;
    pressRegions_.clear();
    onPressRegionsChange_ = nullptr;
    frameRequests_->resolveAll(nullptr);
    hostView_->onLayout = nullptr;
    window_->setOnChange(nullptr);
    window_->setOnBufferFree(nullptr);
    // The trial of a scene stopped in an orderly way ends with it, as in process.
    if (onTrial_) {
        onTrial_ = false;
        // Moved out before the call, so the member no longer holds it while it runs.
        if (auto ended = std::move(onTrialEnded_)) ended();
    }
}

// stop comes first, while the still exists; afterwards still_ is null, which is why its other uses
// test it.
void SceneProcessRenderer::tearDown() {
    stop();
    if (still_) still_->tearDown();
    still_.reset();
}

}  // namespace vorlith
