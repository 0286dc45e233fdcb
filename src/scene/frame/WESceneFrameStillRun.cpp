// The still run: scenes stack many full-canvas layers of which most never change, and a
// device without a GPU pays for every pixel of every layer on every frame. The bottom run of
// steps whose pixels have stopped changing is drawn once, from the clear colour, into a
// texture of its own; later frames copy it into the target and draw only the steps above.
//
// Only the bottom run is kept: the target's pixels after it depend on nothing else, so the
// copy gives exactly the pixels drawing the steps would. A run in the middle would have to be
// blended over what lies beneath it in one go, and 8-bit blending rounds differently than
// layer by layer.

#include "scene/frame/WESceneFrameDriver.h"

#include "platform/gpu/BlitCommandEncoder.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/TextureDescriptor.h"

#include <algorithm>

namespace vorlith {

namespace gpu = platform::gpu;

namespace {

// A run must hold this many steps to be worth a copy of the whole target on every frame.
constexpr std::size_t fewestStillSteps = 2;
// Layers nest through their members; deeper nesting than this is not followed.
constexpr int deepestLayerNesting = 64;

// Particles share each frame's quad and area allowances in drawing order: a system left out
// of a frame would hand its share to those drawn after it.
bool holdsParticles(const WESceneEngineCore::Record& r, std::span<const WESceneStep> steps, int depth) {
    if (depth > deepestLayerNesting) return true;
    for (const WESceneStep& step : steps) {
        if (std::holds_alternative<WESceneParticlesStep>(step)) return true;
        const auto* layerStep = std::get_if<WESceneLayerStep>(&step);
        if (!layerStep || layerStep->layer < 0 || static_cast<std::size_t>(layerStep->layer) >= r.layers.size())
            continue;
        if (holdsParticles(r, r.layers[static_cast<std::size_t>(layerStep->layer)].members, depth + 1)) return true;
    }
    return false;
}

}  // namespace

std::size_t WESceneFrameDriver::stillSteps() const {
    const auto& r = engine_->record();
    // A scene that does not clear draws over its last frame: nothing of it stands still.
    if (!r.cachesStillRuns || !r.graph->general.clearEnabled || r.resetAt >= r.frameNumber - 1) return 0;
    std::size_t count = 0;
    for (; count < r.steps.size() && count < stepChanges_.size(); ++count) {
        // Changed on this frame or the one before: still moving.
        if (stepChanges_[count] >= r.frameNumber - 1) break;
        const WESceneStep& step = r.steps[count];
        if (holdsParticles(r, std::span<const WESceneStep>(&step, 1), 0)) break;
        if (const auto* layerStep = std::get_if<WESceneLayerStep>(&step)) {
            // Another layer reads this one's image in the frame: it must be drawn.
            const auto l = layerStep->layer;
            if (l < 0 || static_cast<std::size_t>(l) >= r.layers.size() ||
                r.layers[static_cast<std::size_t>(l)].referenced)
                break;
        }
    }
    return count >= fewestStillSteps ? count : 0;
}

void WESceneFrameDriver::dropStillRun() { record().stillRun = {}; }

void WESceneFrameDriver::releaseCaches() {
    auto& r = record();
    dropStillRun();
    for (std::size_t layer = 0; layer < r.kept.size(); ++layer) dropKept(static_cast<std::int64_t>(layer));
    dropSpareTextures();
}

void WESceneFrameDriver::encodeScene(WESceneFrameCanvas& canvas) {
    auto& r = record();
    const std::span<const WESceneStep> steps(r.steps);
    const std::size_t still = canvas.clear && canvas.texture ? stillSteps() : 0;
    if (still == 0) {
        dropStillRun();
        steps_->encode(*this, steps, canvas, frame_);
        return;
    }
    std::int64_t changedAt = r.resetAt;
    for (std::size_t i = 0; i < still; ++i) changedAt = std::max(changedAt, stepChanges_[i]);

    auto& run = r.stillRun;
    const auto& target = canvas.texture;
    const bool fits = run.texture && run.texture->width() == target->width() &&
                      run.texture->height() == target->height() && run.texture->pixelFormat() == target->pixelFormat();
    if (!(fits && run.steps == still && run.drawnAt >= changedAt)) {
        if (!fits) {
            auto descriptor =
                gpu::TextureDescriptor::texture2D(target->pixelFormat(), target->width(), target->height(), false);
            descriptor.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::renderTarget;
            descriptor.storageMode = gpu::StorageMode::private_;
            run = {};
            run.texture = r.device ? r.device->makeTexture(descriptor) : nullptr;
        }
        if (!run.texture) {
            steps_->encode(*this, steps, canvas, frame_);
            return;
        }
        WESceneFrameCanvas runCanvas{run.texture, canvas.commandBuffer, canvas.clear};
        step(*canvas.commandBuffer, "still run");
        steps_->encode(*this, steps.first(still), runCanvas, frame_);
        run.steps = still;
        run.drawnAt = r.frameNumber;
    }
    auto blit = canvas.commandBuffer->makeBlitCommandEncoder();
    if (!blit) {
        dropStillRun();
        steps_->encode(*this, steps, canvas, frame_);
        return;
    }
    blit->copyFromTexture(run.texture, target);
    blit->endEncoding();
    r.activity.stillSteps = static_cast<std::int64_t>(still);
    // Above the run, the target holds what the run drew: it is loaded, not cleared.
    WESceneFrameCanvas above{target, canvas.commandBuffer, std::nullopt};
    steps_->encode(*this, steps.subspan(still), above, frame_);
}

}  // namespace vorlith
