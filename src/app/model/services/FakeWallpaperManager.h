#pragma once

#include "app/model/services/WallpaperManagerService.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorlith::testing {

// Records what the model asks of the desktop and keeps the manager's contract where the
// model can see it: the slots follow `apply`, and the aggregates and spectrum delivery
// skip paused displays.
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
        std::vector<std::vector<float>> spectra;
    };
    struct CaptureRequest {
        std::string displayID;
        std::function<void(std::optional<DisplayFrame>)> done;
    };

    void apply(const std::vector<DisplayPlayback>& playbacks) override {
        applied.push_back(playbacks);
        std::erase_if(slots, [&](const auto& entry) {
            return std::none_of(playbacks.begin(), playbacks.end(),
                                [&](const DisplayPlayback& playback) { return playback.display.displayID == entry.first; });
        });
        for (const auto& playback : playbacks) {
            auto& slot = slots[playback.display.displayID];
            if (!playback.item || !playback.entryURL) {
                slot.hasRenderer = false;
                slot.pushed.reset();
                continue;
            }
            bool keeps = slot.hasRenderer && slot.pushed && !slot.needsNewRenderer && slot.pushed->item &&
                         slot.pushed->item->id == playback.item->id && slot.pushed->entryURL == playback.entryURL &&
                         slot.pushed->liveScene == playback.liveScene;
            if (!keeps) {
                slot.hasRenderer = true;
                slot.needsNewRenderer = false;
                ++slot.renderersMade;
            }
            slot.pushed = playback;
        }
        ++catcherRefreshes;
    }
    void captureFrame(const std::string& displayID, std::function<void(std::optional<DisplayFrame>)> done) override {
        captures.push_back({displayID, std::move(done)});
    }
    bool wantsMouseEvents() const override { return anyPlaying(&Slot::rendererWantsMouse); }
    bool wantsAudioSpectrum() const override { return anyPlaying(&Slot::rendererWantsSpectrum); }
    bool wantsMedia() const override { return anyPlaying(&Slot::rendererWantsMedia); }
    void deliverAudioSpectrum(std::span<const float> spectrum) override {
        for (auto& [id, slot] : slots) {
            if (playing(slot) && slot.rendererWantsSpectrum) slot.spectra.emplace_back(spectrum.begin(), spectrum.end());
        }
    }
    void mouseMoved(GlobalPoint point) override { moves.push_back(point); }
    void mouseButton(bool down, GlobalPoint point, bool caught) override {
        buttons.push_back({down, point, caught});
    }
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
    void rebuildMediaScenes() override { ++mediaRebuilds; }
    void tearDownAll() override {
        ++tearDowns;
        slots.clear();
    }

    // Fires the renderer-side change callbacks, as a renderer's wish changing does.
    void wantsSpectrumOn(std::uint32_t displayID, bool wants) {
        slots[displayID].rendererWantsSpectrum = wants;
        if (onWantsAudioSpectrumChange) onWantsAudioSpectrumChange();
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
    static bool playing(const Slot& slot) { return slot.hasRenderer && slot.pushed && !slot.pushed->paused; }
    bool anyPlaying(bool Slot::*wish) const {
        return std::any_of(slots.begin(), slots.end(),
                           [&](const auto& entry) { return playing(entry.second) && entry.second.*wish; });
    }
};

}  // namespace vorlith::testing
