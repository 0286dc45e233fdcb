/*
 * Plays one scene on the main loop and reports on it over the channel. A Start message leads to
 * start(), which opens the device on a worker, and then to play(), which builds the renderer back
 * on the loop. Messages that arrive in between wait in waiting_ and are replayed at the end of
 * play(). From then on received() turns messages into renderer calls, while heartbeat() polls the
 * renderer and sends what has changed. A null renderer_ marks the phase before the scene is made,
 * and sentFailure_ keeps fail() and the renderer's failure callback from reporting twice.
 */
#include "scenehost/SceneHost.h"

#include "app/desktop/SceneRendererMaker.h"
#include "scene/media/WESceneSoundPlayer.h"
#include "scene/resources/WEScenePipelineCache.h"
#include "scene/script/WESceneScriptCallGuard.h"
#include "scenehost/TestFaults.h"

#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace vorlith::scenehost {
namespace {

namespace sc = scenechannel;

// An empty Picture stands for a missing image or one past the channel's limits. The sides are
// tested before the product, so only sides within maxPictureSide are ever multiplied.
sc::Picture sendable(const FrameImage& image) {
    if (!image || image->width() > sc::maxPictureSide || image->height() > sc::maxPictureSide ||
        image->width() * image->height() > sc::maxPicturePixels)
        return {};
    return {image};
}

// The mode arrives as a plain integer, so it is looked up among the known modes rather than cast:
// a number that matches none gives fill, not an invalid enum value.
ScaleMode scaleModeOf(std::int32_t raw) {
    for (ScaleMode mode : allScaleModes)
        if (static_cast<std::int32_t>(mode) == raw) return mode;
    return ScaleMode::fill;
}

}  // namespace

SceneHost::SceneHost(platform::MainLoop& loop, int channel) : loop_(loop) {
    channel_ = std::make_unique<sc::Endpoint>(
        channel, [this](sc::Message message) { received(std::move(message)); },
        [](const std::string&) {
            // The application ended, or let this scene go: nothing is left to do, and nothing
            // the driver holds needs an orderly end.
            std::_Exit(0);
        });
    // A scene script whose call runs on past its budget where the script engine cannot stop
    // it takes a core of the person's for as long as the host lives: the host says why and
    // ends. The application ends it at once when it reads why; should it not, the guard's
    // thread ends it a moment later.
    WESceneScriptCallGuard::install([this](const std::string& reason) {
        // Sending belongs to the main thread, so the report is posted there. If the loop is
        // blocked it never goes out, but the exit below still comes once endGrace has passed.
        loop_.post([this, reason] { endForScript(reason); });
        std::this_thread::sleep_for(endGrace);
        // Ends without running destructors, which could wait on the very thread the script still
        // holds.
        std::_Exit(exitForScript);
    });
    // The first beat goes out at once, before any Start has come, and arms the timer for the next.
    heartbeat();
}

void SceneHost::endForScript(const std::string& reason) {
    rendererLog().error("Scene host {} ends: {}", getpid(), reason);
    // Set without being tested first: this report goes out even after an earlier failure, and
    // later calls to fail() send nothing.
    sentFailure_ = true;
    send(sc::Failed{.ended = true, .reason = reason});
}

SceneHost::~SceneHost() = default;

void SceneHost::send(const sc::Message& message) {
    // channel_ is still null while the Endpoint itself is being constructed.
    if (channel_) channel_->send(message);
}

void SceneHost::fail(const std::string& reason) {
    if (sentFailure_) return;
    sentFailure_ = true;
    send(sc::Failed{.tooSlow = false, .reason = reason});
}

void SceneHost::heartbeat() {
    // The next beat is armed before anything else, so the early return below does not end the
    // series.
    heartbeat_ = loop_.after(beat, [this] { heartbeat(); });
    // Without a renderer a bare heartbeat still shows that the loop turns, both while the device
    // starts and after play() has given up.
    if (!renderer_) {
        send(sc::Heartbeat{});
        return;
    }
    // Loaded needs answers from the engine, so it waits for one. If the engine and the first frame
    // both turn up between two beats, Loaded still goes out before FirstFrame.
    if (!sentLoaded_ && renderer_->hasEngine()) {
        sentLoaded_ = true;
        send(sc::Loaded{.usesAudio = renderer_->wantsAudioSpectrum(),
                        .usesMedia = renderer_->wantsMedia(),
                        .canvas = renderer_->canvasSize(),
                        .rowAlignment = rowAlignment_});
    }
    if (!sentFirstFrame_ && renderer_->isLive()) {
        sentFirstFrame_ = true;
        send(sc::FirstFrame{});
    }
    const sc::MediaState media{renderer_->wantsMedia(), renderer_->heardMedia(), renderer_->mayShowMedia()};
    // sentMedia_ starts out empty and so differs from any state: the first beat with a renderer
    // sends the media state even when all three values are false.
    if (media != sentMedia_) {
        sentMedia_ = media;
        send(media);
    }
    // The two values together tell a quiet scene from a stuck one: a count that stands still with
    // a frame in flight is a drawing that has not returned, while without one nothing is being
    // drawn.
    send(sc::Heartbeat{.framesDone = renderer_->framesDone(), .frameInFlight = renderer_->framesInFlight() > 0});
    testfaults::afterHeartbeat(renderer_->isLive());
}

void SceneHost::received(sc::Message message) {
    if (auto* begin = std::get_if<sc::Start>(&message)) {
        // The first Start counts and later ones are ignored, even if the first led to a failure.
        if (!started_) start(*begin);
        started_ = true;
        return;
    }
    if (!renderer_) {
        // Inputs that come while the device starts are applied once the scene is made; a
        // host that never makes it has the application end it long before this fills.
        if (started_ && !sentFailure_ && waiting_.size() < maxWaiting) waiting_.push_back(std::move(message));
        return;
    }
    std::visit(
        [this](auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, sc::PointerMoved>) {
                renderer_->mouseMoved(Point{m.x, m.y});
            } else if constexpr (std::is_same_v<M, sc::PointerLeft>) {
                renderer_->pointerLeft();
            } else if constexpr (std::is_same_v<M, sc::PointerButton>) {
                renderer_->mouseButton(m.down, m.at);
            } else if constexpr (std::is_same_v<M, sc::AudioSpectrum>) {
                renderer_->deliverAudioSpectrum(m.levels);
            } else if constexpr (std::is_same_v<M, sc::NowPlaying>) {
                renderer_->receiveMedia(m.media);
            } else if constexpr (std::is_same_v<M, sc::Properties>) {
                renderer_->setUserProperties(m.values);
            } else if constexpr (std::is_same_v<M, sc::Pause>) {
                renderer_->setPaused(m.paused);
            } else if constexpr (std::is_same_v<M, sc::Audio>) {
                renderer_->setAudio(m.volume, m.muted);
            } else if constexpr (std::is_same_v<M, sc::Settings>) {
                Performance performance;
                performance.framesPerSecond = m.framesPerSecond;
                performance.renderScale = m.renderScale;
                renderer_->setPerformance(performance);
                renderer_->setScaleMode(scaleModeOf(m.scaleMode));
            } else if constexpr (std::is_same_v<M, sc::WindowChanged>) {
                windowChanged(m);
            } else if constexpr (std::is_same_v<M, sc::FrameBuffers>) {
                std::string problem;
                // buffers_ is null when the scene plays in a window, and the message then has no
                // effect.
                if (buffers_ && !buffers_->setBuffers(m, problem))
                    fail("its frames cannot reach the wallpaper: " + problem);
            } else if constexpr (std::is_same_v<M, sc::FrameBufferFree>) {
                if (buffers_) buffers_->bufferFree(m);
            } else if constexpr (std::is_same_v<M, sc::CaptureRequest>) {
                // The id travels with the callback, so the reply can be matched to its request
                // whenever the capture finishes. A null or oversized image is answered too, with
                // an empty picture.
                renderer_->captureFrame([this, id = m.id](FrameImage image) {
                    send(sc::CaptureReply{.id = id, .picture = sendable(image)});
                });
            }
            // The host's own messages are never sent to it.
        },
        message);
}

void SceneHost::windowChanged(const sc::WindowChanged& change) {
    // Two sizes are at work: the renderer's view takes the view size, the target of the frames the
    // window's own. play() sets either view_ or buffers_, so at most one of the lines below acts.
    renderer_->view()->setFrameSize(change.viewWidth, change.viewHeight);
    if (view_) view_->windowChanged({change.width, change.height});
    if (buffers_) buffers_->windowChanged({change.width, change.height});
}

void SceneHost::start(const sc::Start& start) {
    // Starting the driver and compiling the engine's own shaders takes seconds on a device
    // that runs on the CPU: off the main thread, which keeps the heartbeat going meanwhile.
    workers_.submit(platform::TaskPriority::userInitiated, [this, start] {
        // Called for the start-up work alone; play() asks for the device again on the main thread.
        // `start` is captured by value because the message it refers to is gone once received()
        // returns.
        systemSceneDevice();
        loop_.post([this, start] { play(start); });
    });
}

void SceneHost::play(const sc::Start& start) {
    const SceneDevice& device = systemSceneDevice();
    if (!device.device) {
        // Leaves renderer_ null, so heartbeats go on bare and later messages are dropped, as
        // sentFailure_ is now set.
        fail("its scene host has no device: " + device.reason);
        return;
    }
    std::shared_ptr<platform::SwapchainView> view;
    if (start.window != 0) {
        std::string problem;
        view_ = ForeignWindowView::make(device.device, start.window, problem);
        if (!view_) {
            fail("its frames cannot reach the wallpaper's window: " + problem);
            return;
        }
        view_->windowChanged({start.width, start.height});
        view = view_;
    } else {
        // Frames go in the application's buffers, which it sends after the start.
        buffers_ = std::make_shared<BufferFrameView>(device.device, loop_, [this](sc::FrameDrawn drawn) {
            // A report that comes before the assignment to buffers_ is complete is dropped.
            if (!buffers_) return;
            for (int times = testfaults::timesToTellOfFrame(renderer_ && renderer_->isLive()); times > 0; --times)
                send(drawn);
        });
        buffers_->windowChanged({start.width, start.height});
        // Kept for heartbeat(), which sends it with Loaded later on. With a window it stays at 4.
        rowAlignment_ = buffers_->rowAlignment();
        view = buffers_;
    }
    // shared_ is declared before renderer_ in the class and so is destroyed after it.
    shared_ =
        std::make_unique<SceneRendererShared>(device.device, std::make_shared<WEScenePipelineCache>(device.device));
    SceneRenderer::Services services{loop_, workers_, renderWorkers_, *shared_};
    services.scriptLanguage = start.language;
    services.makeSounds = [](std::vector<WESceneSound> sounds) {
        return std::make_shared<WESceneSoundPlayer>(std::move(sounds));
    };
    // The device handed in is ignored: the view was already made above, and each call returns that
    // same one.
    services.makeSwapchainView = [view](const std::shared_ptr<platform::gpu::Device>&) { return view; };
    services.build = testfaults::builder(services.build);
    DisplayInfo display;
    display.frame = Rect{0, 0, start.viewWidth, start.viewHeight};
    // Zero or a negative scale becomes 1, while 2 stays 2.
    display.backingScale = start.backingScale > 0 ? start.backingScale : 1;
    renderer_ = SceneRenderer::make(LiveScene{.project = start.project, .assets = start.assets, .assetsGeneration = 0},
                                    nullptr, display, nullptr, std::move(services));
    renderer_->view()->setFrameSize(start.viewWidth, start.viewHeight);
    renderer_->setScaleMode(scaleModeOf(start.scaleMode));
    Performance performance;
    performance.framesPerSecond = start.framesPerSecond;
    performance.renderScale = start.renderScale;
    renderer_->setPerformance(performance);
    renderer_->setAudio(start.volume, start.muted);
    renderer_->setUserProperties(start.properties);
    if (start.media) renderer_->receiveMedia(start.media);
    renderer_->setOnFailure([this] {
        if (sentFailure_ || !renderer_) return;
        sentFailure_ = true;
        send(sc::Failed{.tooSlow = renderer_->failedTooSlow(), .reason = renderer_->failureReason()});
    });
    renderer_->setOnTrialStarted([this] { send(sc::Trial{.started = true}); });
    renderer_->setOnTrialEnded([this] { send(sc::Trial{.started = false}); });
    renderer_->setOnStill(
        [this](FrameImage image, Size canvas) { send(sc::Still{.picture = sendable(image), .canvas = canvas}); });
    renderer_->setOnPressRegionsChange([this] { send(sc::PressRegions{renderer_->pressRegions()}); });
    renderer_->setPaused(start.paused);
    // renderer_ is set by now, so received() applies these rather than queueing them again. They
    // come after Start's own values, in order of arrival: a Pause that came while the device
    // started wins over start.paused.
    std::vector<sc::Message> waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& message : waiting) received(std::move(message));
}

}  // namespace vorlith::scenehost
