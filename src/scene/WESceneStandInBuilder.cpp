/*
 * Turns the scene's image objects into a bare draw plan: an object gets a draw and a matching step
 * only once its model and material have been read, and otherwise leaves a diagnostic or is passed
 * over.
 */
#include "scene/WESceneStandInBuilder.h"

#include "scene/WESceneError.h"
#include "scene/WESceneFiles.h"

namespace vorlith {

WESceneDrawBuilder::Built WESceneStandInBuilder::build(const std::vector<WESceneGraph::State>& states) {
    Built built;
    const WESceneGraph& graph = *setup_.graph;
    WESceneFiles& files = *setup_.files;
    for (const std::int64_t index : graph.parentFirst) {
        const auto& object = graph.objects[static_cast<std::size_t>(index)];
        // States are indexed by object, not by position in parentFirst, so they must cover every
        // index listed there.
        const auto& state = states[static_cast<std::size_t>(index)];
        if (object.kind != WESceneGraph::Kind::image || !(state.visible || state.userVisibility)) continue;
        // Stopping early still returns the draws planned so far; an unset callback means the build
        // runs to its end.
        if (setup_.shouldContinue && !setup_.shouldContinue()) break;
        const auto* image = sceneMember(object.json, "image");
        if (image == nullptr || !image->is_string()) continue;
        try {
            const auto model = files.json(image->get<std::string>());
            if (!model) {
                setup_.diagnostics.push_back(label(object) + ": " + image->get<std::string>() + " not found");
                continue;
            }
            const auto* material = sceneMember(*model, "material");
            // The material's content is dropped; it is read only to prove that it loads.
            if (material == nullptr || !material->is_string() || !files.json(material->get<std::string>())) {
                setup_.diagnostics.push_back(label(object) + ": no material");
                continue;
            }
        } catch (const WESceneError& error) {
            setup_.diagnostics.push_back(label(object) + ": " + error.description());
            continue;
        }
        WESceneDraw draw;
        draw.object = index;
        // The id is the draw's position in built.draws, so skipped objects leave no gap: if the
        // second of three fails, the third gets id 1.
        draw.id = static_cast<std::int64_t>(built.draws.size());
        // Copied here first, because the next line moves the draw away.
        built.draws.push_back(draw);
        built.steps.emplace_back(std::move(draw));
    }
    return built;
}

std::shared_ptr<WESceneDrawBuilder> WESceneStandInBuilder::copy() const {
    return std::make_shared<WESceneStandInBuilder>(*this);
}

}  // namespace vorlith
