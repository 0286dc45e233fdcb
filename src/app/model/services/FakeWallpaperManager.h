#pragma once

#include "app/model/services/WallpaperManagerService.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace vorlith::testing {

// Records what the model asks of the desktop and keeps the manager's contract where the
// model can see it (WallpaperManagerServiceX11Tests.cpp runs the same suite against this
// fake and the real manager): the slots follow `apply`, a renderer is made anew only when
// the item, its kind, its entry or its live scene change or a rebuild asked for it, the
// aggregates and spectrum delivery skip paused displays, and a capture is answered with
// nothing at once on a display without a renderer, and later when the renderer goes.
class FakeWallpaperManager final : public WallpaperManagerService {
public:
    struct Slot {
        std::optional<DisplayPlayback> pushed;
        bool hasRenderer = false;
        bool needsNewRenderer = false;
        int renderersMade = 0;
        // What the slot's renderer wants; tests set these.
        bool rendererWantsMouse = false;
        bool rendererWantsSpectrum = false;
        bool rendererWantsMedia = false;
        // The renderer has passed now-playing media to its scene; a new renderer has not.
        bool rendererHeardMedia = false;
        std::vector<std::vector<float>> spectra;
    };
    struct CaptureRequest {
        std::string displayID;
        std::function<void(std::optional<DisplayFrame>)> done;
    };

    void apply(const std::vector<DisplayPlayback>& playbacks) override {
        applied.push_back(playbacks);
        // The displays whose renderer goes or is replaced.
        std::set<std::string> gone;
        std::erase_if(slots, [&](const auto& entry) {
            bool connected = std::any_of(playbacks.begin(), playbacks.end(), [&](const DisplayPlayback& playback) {
                return playback.display.displayID == entry.first;
            });
            if (!connected && entry.second.pushed) gone.insert(entry.second.pushed->display.id);
            return !connected;
        });
        for (const auto& playback : playbacks) {
            auto& slot = slots[playback.display.displayID];
            if (slot.hasRenderer && slot.pushed) gone.insert(slot.pushed->display.id);
            if (!playback.item || !playback.entryURL) {
                slot.hasRenderer = false;
                slot.pushed.reset();
                continue;
            }
            bool keeps = slot.hasRenderer && slot.pushed && !slot.needsNewRenderer && slot.pushed->item &&
                         slot.pushed->item->id == playback.item->id && slot.pushed->item->kind == playback.item->kind &&
                         slot.pushed->entryURL == playback.entryURL && slot.pushed->liveScene == playback.liveScene;
            if (!keeps) {
                slot.hasRenderer = true;
                slot.needsNewRenderer = false;
                slot.rendererHeardMedia = false;
                ++slot.renderersMade;
            } else {
                gone.erase(slot.pushed->display.id);
            }
            slot.pushed = playback;
        }
        ++catcherRefreshes;
        answerNothing([&](const CaptureRequest& request) { return gone.contains(request.displayID); });
    }
    // A capture of a display with a renderer waits in `captures` for the test to answer.
    void captureFrame(const std::string& displayID, std::function<void(std::optional<DisplayFrame>)> done) override {
        bool shown = std::any_of(slots.begin(), slots.end(), [&](const auto& entry) {
            return entry.second.hasRenderer && entry.second.pushed && entry.second.pushed->display.id == displayID;
        });
        if (!shown) {
            done(std::nullopt);
            return;
        }
        captures.push_back({displayID, std::move(done)});
    }
    bool wantsMouseEvents() const override { return anyPlaying(&Slot::rendererWantsMouse); }
    bool wantsAudioSpectrum() const override { return anyPlaying(&Slot::rendererWantsSpectrum); }
    bool wantsMedia() const override { return anyPlaying(&Slot::rendererWantsMedia); }
    void deliverAudioSpectrum(std::span<const float> spectrum) override {
        for (auto& [id, slot] : slots) {
            if (playing(slot) && slot.rendererWantsSpectrum)
                slot.spectra.emplace_back(spectrum.begin(), spectrum.end());
        }
    }
    void mouseMoved(GlobalPoint point) override { moves.push_back(point); }
    void mouseButton(bool down, GlobalPoint point, bool caught) override { buttons.push_back({down, point, caught}); }
    bool scenesTakeMouse() const override { return takesMouse; }
    void setScenesTakeMouse(bool take) override {
        if (take == takesMouse) return;
        takesMouse = take;
        ++catcherRefreshes;
    }
    void refreshCatchers() override { ++catcherRefreshes; }
    void setMedia(SceneMedia value) override {
        media = std::move(value);
        ++mediaAssignments;
    }
    void rebuildAll() override {
        ++rebuilds;
        for (auto& [id, slot] : slots) {
            if (slot.hasRenderer) slot.needsNewRenderer = true;
        }
    }
    void rebuildMediaScenes() override {
        ++mediaRebuilds;
        for (auto& [id, slot] : slots) {
            if (slot.hasRenderer && slot.rendererHeardMedia) slot.needsNewRenderer = true;
        }
    }
    void tearDownAll() override {
        ++tearDowns;
        slots.clear();
        answerNothing([](const CaptureRequest&) { return true; });
    }

    // Fire the renderer-side change callbacks, as a renderer's wish changing does.
    void wantsSpectrumOn(std::uint32_t displayID, bool wants) {
        slots[displayID].rendererWantsSpectrum = wants;
        if (onWantsAudioSpectrumChange) onWantsAudioSpectrumChange();
    }
    void wantsMediaOn(std::uint32_t displayID, bool wants) {
        slots[displayID].rendererWantsMedia = wants;
        if (onWantsMediaChange) onWantsMediaChange();
    }

    struct Button {
        bool down;
        GlobalPoint point;
        bool caught;
    };
    std::map<std::uint32_t, Slot> slots;
    std::vector<std::vector<DisplayPlayback>> applied;
    std::vector<CaptureRequest> captures;
    std::vector<GlobalPoint> moves;
    std::vector<Button> buttons;
    bool takesMouse = true;
    int catcherRefreshes = 0;
    SceneMedia media;
    int mediaAssignments = 0;
    int rebuilds = 0;
    int mediaRebuilds = 0;
    int tearDowns = 0;

private:
    // Answers the waiting captures whose renderer went.
    void answerNothing(const std::function<bool(const CaptureRequest&)>& went) {
        std::vector<CaptureRequest> waiting;
        std::vector<CaptureRequest> answered;
        for (auto& request : captures) (went(request) ? answered : waiting).push_back(std::move(request));
        captures = std::move(waiting);
        for (auto& request : answered) request.done(std::nullopt);
    }
    static bool playing(const Slot& slot) { return slot.hasRenderer && slot.pushed && !slot.pushed->paused; }
    bool anyPlaying(bool Slot::*wish) const {
        return std::any_of(slots.begin(), slots.end(),
                           [&](const auto& entry) { return playing(entry.second) && entry.second.*wish; });
    }
};

}  // namespace vorlith::testing
