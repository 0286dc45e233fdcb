/*
 * Stands in for real renderers in tests. Calls that would change a renderer are mostly written as
 * text into a log the test owns, while questions are answered from public fields the test sets
 * beforehand. The web and scene kinds build on the plain one and keep the callbacks they are given
 * in public fields; nothing here fires them, so a test calls the field to play the renderer's
 * part. Frame captures wait in a FrameRequests until the test resolves them or the renderer is
 * torn down.
 */
#pragma once

// Scriptable renderers for the desktop's tests; include from *Tests.cpp files only.

#include "app/desktop/LiveSceneRenderer.h"
#include "app/desktop/MediaReceiver.h"
#include "app/desktop/PointerButtonReceiver.h"
#include "app/desktop/RendererHostView.h"
#include "app/desktop/WallpaperRenderer.h"

#include <string>
#include <vector>

namespace vorlith::testing {

// Records every call as text, in order, into a log shared by the renderers of one test.
class FakeRenderer : public WallpaperRenderer {
public:
    // The log is kept by reference and the scheduler by pointer inside `requests`, so both must
    // outlive the renderer.
    FakeRenderer(std::string name, std::vector<std::string>& log, platform::Scheduler& scheduler)
        : name(std::move(name)), log(log), requests(scheduler), view_(std::make_shared<RendererHostView>(1)) {}

    std::shared_ptr<RendererHostView> view() const override { return view_; }
    bool wantsMouseEvents() const override { return mouse; }
    void setScaleMode(ScaleMode) override { record("setScaleMode"); }
    void setAudio(float volume, bool muted) override {
        // The cast drops the fraction: a volume of 0.559 while muted gives "setAudio 55 muted".
        record("setAudio " + std::to_string(static_cast<int>(volume * 100)) + (muted ? " muted" : ""));
    }
    void setPaused(bool paused) override { record(paused ? "setPaused true" : "setPaused false"); }
    void mouseMoved(Point point) override {
        // Coordinates lose their fraction towards zero, so (12.9, -0.5) is logged as "mouseMoved
        // 12,0".
        record("mouseMoved " + std::to_string(static_cast<int>(point.x)) + "," +
               std::to_string(static_cast<int>(point.y)));
    }
    void tearDown() override {
        record("tearDown");
        // Set before the waiters are answered, so a completion that asks for another frame gets
        // nothing at once instead of waiting again. A second tearDown is logged again, which lets
        // a test notice it.
        tornDown = true;
        requests.resolveAll(nullptr);
    }
    void setPlaybackLoopHandler(std::function<void()> handler) override {
        // The handler is tested before it is moved away; afterwards its state would be
        // unspecified.
        record(handler ? "setPlaybackLoopHandler" : "setPlaybackLoopHandler nil");
        loop = std::move(handler);
    }
    // Leaves no line in the log. A test answers it through `requests.resolveAll`; otherwise the
    // time-out of FrameRequests ends the wait with nothing.
    void captureFrame(FrameCompletion completion) override {
        if (tornDown) return completion(nullptr);
        requests.wait(std::move(completion));
    }
    void setUserProperties(const std::map<std::string, WEValue>&) override { record("setUserProperties"); }
    bool wantsAudioSpectrum() const override { return spectrum; }
    void deliverAudioSpectrum(std::span<const float> levels) override {
        // Only the number of levels is logged, not their values.
        record("spectrum " + std::to_string(levels.size()));
    }
    void setPerformance(const Performance&) override { record("setPerformance"); }

    // The name in front, as in "r1 tearDown", tells renderers apart where their calls interleave
    // in one log.
    void record(const std::string& text) { log.push_back(name + " " + text); }

    std::string name;
    std::vector<std::string>& log;
    // Destroying the renderer without tearDown still answers the waiters with nothing, through
    // this member's destructor.
    FrameRequests requests;
    bool mouse = false;
    // Changing this flag notifies nobody; a test that flips it midway also calls `spectrumChange`
    // on the web or scene renderer.
    bool spectrum = false;
    bool tornDown = false;
    // Empty until a handler is set, and calling an empty std::function throws, so a test must have
    // one installed before it plays a loop.
    std::function<void()> loop;

private:
    std::shared_ptr<RendererHostView> view_;
};

// A web page: wants the mouse and may want the spectrum.
class FakeWebRenderer final : public FakeRenderer {
public:
    FakeWebRenderer(std::string name, std::vector<std::string>& log, platform::Scheduler& scheduler)
        : FakeRenderer(std::move(name), log, scheduler) {
        mouse = true;
    }
    void setOnWantsAudioSpectrumChange(std::function<void()> callback) override {
        spectrumChange = std::move(callback);
    }
    std::function<void()> spectrumChange;
};

// A live scene: presses, media and the scene events.
class FakeSceneRenderer final : public FakeRenderer,
                                public PointerButtonReceiver,
                                public MediaReceiver,
                                public LiveSceneRenderer {
public:
    FakeSceneRenderer(std::string name, std::vector<std::string>& log, platform::Scheduler& scheduler)
        : FakeRenderer(std::move(name), log, scheduler) {
        mouse = true;
    }

    bool takesPresses() const override { return presses; }
    void pointerLeft() override { record("pointerLeft"); }
    // Logs the button even when `takesButton` makes the answer false. A press at (3.7, 4.2)
    // becomes "press 3,4", and a release without a point becomes "release nowhere".
    bool mouseButton(bool down, std::optional<Point> point) override {
        std::string where =
            point ? std::to_string(static_cast<int>(point->x)) + "," + std::to_string(static_cast<int>(point->y))
                  : "nowhere";
        record(std::string(down ? "press " : "release ") + where);
        return takesButton;
    }
    std::vector<Rect> pressRegions() const override { return regions; }
    void setOnPressRegionsChange(std::function<void()> callback) override { regionsChange = std::move(callback); }

    bool wantsMedia() const override { return media; }
    bool heardMedia() const override { return heard; }
    void receiveMedia(const std::optional<WESceneMedia>& value) override {
        // Only the title reaches the log, so a change in other media details looks the same there.
        record(value ? "receiveMedia " + value->title : "receiveMedia none");
    }
    void setOnWantsMediaChange(std::function<void()> callback) override { mediaChange = std::move(callback); }

    // Unlike tearDown this leaves `tornDown` alone, so captures still wait after a stop.
    void stop() override { record("stop"); }
    bool mayShowMedia() const override { return showsMedia; }
    void setOnFailure(std::function<void()> callback) override { failure = std::move(callback); }
    void setOnTrialStarted(std::function<void()> callback) override { trialStarted = std::move(callback); }
    void setOnTrialEnded(std::function<void()> callback) override { trialEnded = std::move(callback); }
    void setOnStill(std::function<void(FrameImage, Size)> callback) override { still = std::move(callback); }
    void setOnWantsAudioSpectrumChange(std::function<void()> callback) override {
        spectrumChange = std::move(callback);
    }

    bool presses = true;
    bool takesButton = true;
    std::vector<Rect> regions;
    bool media = false;
    bool heard = false;
    bool showsMedia = false;
    std::function<void()> regionsChange, mediaChange, failure, trialStarted, trialEnded, spectrumChange;
    std::function<void(FrameImage, Size)> still;
};

}  // namespace vorlith::testing
