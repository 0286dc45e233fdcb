// The scene's glow chain, and the blend that keeps the scene target opaque.

#include "platform/gpu/Buffer.h"
#include "platform/gpu/Device.h"
#include "scene/draw/WESceneDrawBuilder.h"
#include "scene/engine/WESceneError.h"
#include "scene/load/WESceneFiles.h"
#include "scene/resources/WEScenePipelineCache.h"

#include <array>

namespace vorlith {

namespace {

using Json = nlohmann::json;

// Turns a fixed chain of material files into full-screen draws, each step reading what the one
// before it made, and switches the blending of draws already stored in the shared draws list. The
// chain is added to that list only when every step has been built, so a missing material or buffer
// leaves the list as it was. Both methods depend on a draw's id being its index in draws: one
// hands out the ids, the other uses them to find the entries.
struct BloomPass {
    const char* material;
    WESceneDraw::Slot::Source source;
};

// Order matters: the first entry reads the frame buffer, and the two after it read the result of
// the pass before them.
constexpr std::array<BloomPass, 3> bloomChain{{
    {"downsample_quarter_bloom", WESceneDraw::Slot::Source::frameBuffer},
    {"downsample_eighth_blur_v", WESceneDraw::Slot::Source::previous},
    {"blur_h_bloom", WESceneDraw::Slot::Source::previous},
}};

}  // namespace

// Returns nothing when the graph says bloom can't show with the current values. Otherwise it
// throws on the first pass that can't be built, and build() turns that into a note.
std::vector<WESceneDraw> WESceneDrawBuilder::bloomPasses() {
    if (!setup_.graph->bloomCanShow(setup_.values)) return {};
    std::vector<WESceneDraw> passes;
    for (const auto& chainPass : bloomChain) {
        const std::string path = std::string("materials/util/") + chainPass.material + ".json";
        const auto file = setup_.files->json(path);
        const Json* list = file ? sceneMember(*file, "passes") : nullptr;
        // Only the first entry of the material's passes is used; an empty or non-array list ends
        // in the same "not found" error as a missing file.
        const Json* pass = list != nullptr && list->is_array() && !list->empty() ? &list->front() : nullptr;
        const Json* shader = pass != nullptr && pass->is_object() ? sceneMember(*pass, "shader") : nullptr;
        if (shader == nullptr || !shader->is_string()) throw WESceneError(path + " not found");

        WESceneDraw::Slot source;
        source.source = chainPass.source;
        const auto program = translate(shader->get<std::string>(), combos(sceneMember(*pass, "combos"), setup_.values),
                                       {}, std::nullopt, {0});
        WESceneDraw draw;
        draw.object = -1;
        draw.placement.kind = WESceneDraw::Placement::Kind::screen;
        draw.program = program;
        draw.blend = WESceneBlend::overwrite;
        draw.format = setup_.targetFormat;
        draw.slots = slots(*program, noObject(), {}, std::nullopt, std::nullopt, {{0, source}}, {});
        draw.constants = constants(setup_.graph->bloomConstants(), *program);
        const auto bytes = vertices(*program, screenQuad(), {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, nullptr);
        draw.vertices = setup_.cache->device()->makeBuffer(std::span<const std::uint8_t>(bytes));
        if (!draw.vertices) throw WESceneError("can't make a vertex buffer");
        draw.count = static_cast<std::int64_t>(screenQuad().size());
        passes.push_back(std::move(draw));
    }
    // Ids are given in a second loop because the first can throw. With 40 draws stored, the chain
    // gets ids 40, 41 and 42, and the returned copies carry the same ids.
    for (auto& draw : passes) {
        draw.id = static_cast<std::int64_t>(draws.size());
        draws.push_back(draw);
    }
    return passes;
}

// Collects the ids of the draws behind a step, then changes their entries in draws; the step's own
// copy is not touched. For a layer that is only its composite.
void WESceneDrawBuilder::keepsSceneOpaque(const WESceneStep& step) {
    std::vector<std::int64_t> ids;
    if (const auto* draw = std::get_if<WESceneDraw>(&step)) {
        ids.push_back(draw->id);
    } else if (const auto* layerStep = std::get_if<WESceneLayerStep>(&step)) {
        if (layerStep->layer >= 0 && static_cast<std::size_t>(layerStep->layer) < layers.size()) {
            ids.push_back(layers[static_cast<std::size_t>(layerStep->layer)].composite.id);
        }
    } else if (const auto* particles = std::get_if<WESceneParticlesStep>(&step)) {
        if (particles->system >= 0 && static_cast<std::size_t>(particles->system) < particleSystems.size()) {
            for (const auto& group : particleSystems[static_cast<std::size_t>(particles->system)]->groups) {
                ids.push_back(group.draw.id);
            }
        }
    } else if (const auto* text = std::get_if<WESceneTextStep>(&step)) {
        if (text->text >= 0 && static_cast<std::size_t>(text->text) < textObjects.size()) {
            const auto& object = *textObjects[static_cast<std::size_t>(text->text)];
            ids.push_back(object.draw.id);
            if (object.colorDraw) ids.push_back(object.colorDraw->id);
        }
    }
    for (const auto id : ids) {
        if (id < 0 || static_cast<std::size_t>(id) >= draws.size()) continue;
        auto& blend = draws[static_cast<std::size_t>(id)].blend;
        // Only translucent is swapped, so other blends stay as chosen and a second call on the
        // same step changes nothing.
        if (blend == WESceneBlend::translucent) blend = WESceneBlend::sceneTranslucent;
    }
}

}  // namespace vorlith
