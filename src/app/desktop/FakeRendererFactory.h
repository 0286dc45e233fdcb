#pragma once

// Makes the scriptable renderers of FakeRenderer.h; include from *Tests.cpp files only.

#include "app/desktop/FakeRenderer.h"
#include "app/desktop/RendererFactory.h"

#include <memory>
#include <string>
#include <vector>

namespace vorlith::testing {

// A live scene gets a scene renderer, a web item a web renderer, anything else a plain one;
// they are named "r1", "r2"… in the order made and share one log.
class FakeRendererFactory final : public RendererFactory {
public:
    FakeRendererFactory(std::vector<std::string>& log, platform::Scheduler& scheduler)
        : log(log), scheduler(scheduler) {}

    std::shared_ptr<WallpaperRenderer> makeRenderer(const DisplayPlayback& playback) override {
        asked.push_back(playback);
        if (refuses) return nullptr;
        std::string name = "r" + std::to_string(renderers.size() + 1);
        std::shared_ptr<FakeRenderer> made;
        if (playback.liveScene) {
            auto scene = std::make_shared<FakeSceneRenderer>(name, log, scheduler);
            scenes.push_back(scene);
            made = scene;
        } else if (playback.item && playback.item->kind == WallpaperKind::web) {
            made = std::make_shared<FakeWebRenderer>(name, log, scheduler);
        } else {
            made = std::make_shared<FakeRenderer>(name, log, scheduler);
        }
        renderers.push_back(made);
        return made;
    }

    std::vector<std::string>& log;
    platform::Scheduler& scheduler;
    // Every playback a renderer was asked for, in order, also those refused.
    std::vector<DisplayPlayback> asked;
    std::vector<std::shared_ptr<FakeRenderer>> renderers;
    std::vector<std::shared_ptr<FakeSceneRenderer>> scenes;
    // Makes nothing, as for an item no renderer can show.
    bool refuses = false;
};

}  // namespace vorlith::testing
