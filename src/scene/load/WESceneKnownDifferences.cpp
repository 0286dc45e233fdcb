/*
 * Works out from a project's files which differences its scene will show. The scan loads the scene
 * file, seeds user values from the project's property defaults, builds a graph, and then inspects
 * just the objects that are shown or could become shown. Findings go into one set; particle paths
 * and lights are gathered during the object walk and judged after it, and scripts are judged last.
 * A file that fails to read costs the findings that depend on it, while an unreadable scene or a
 * refused graph gives an empty list.
 */
#include "scene/load/WESceneKnownDifferences.h"

#include "core/particles/WEParticleSystem.h"
#include "core/particles/WEParticleValues.h"
#include "core/script/WEScriptTransform.h"
#include "core/we/WEProject.h"
#include "platform/base/Text.h"
#include "scene/engine/WESceneError.h"
#include "scene/graph/WESceneGraph.h"
#include "scene/graph/WESceneLights.h"
#include "scene/load/WESceneEffectManifest.h"
#include "scene/load/WESceneFiles.h"
#include "scene/script/WESceneScripts.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace vorlith {

namespace {

using Json = nlohmann::json;
using Difference = WESceneDifference;

// A script bound to visibility may turn the object on later, so a stored false does not rule the
// object out.
bool scriptDriven(const Json& object) { return WESceneGraph::isScripted(sceneMember(object, "visible")); }

// A JSON file through the scene's files; none when it is missing or does not read.
std::optional<Json> readJSON(WESceneFiles& files, const std::string& path) {
    try {
        if (const auto json = files.json(path)) return *json;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

void to_json(Json& json, WESceneDifference difference) { json = std::string(toString(difference)); }

void from_json(const Json& json, WESceneDifference& difference) {
    // A value that is not a string takes the same path as an unknown text: it throws, and the
    // target keeps its old value.
    const auto read = json.is_string() ? weSceneDifferenceFromString(json.get_ref<const std::string&>()) : std::nullopt;
    if (!read) throw WESceneError("unknown scene difference " + json.dump());
    difference = *read;
}

const std::array<WESceneDifference, 12>& WESceneKnownDifferences::allCases() { return allWESceneDifferences; }

// These names are matched against what a script exports, so exporting a hook counts even when its
// body is empty.
const std::set<std::string>& WESceneKnownDifferences::mediaHooks() {
    static const std::set<std::string> hooks = {"mediaStatusChanged", "mediaPlaybackChanged", "mediaPropertiesChanged",
                                                "mediaThumbnailChanged", "mediaTimelineChanged"};
    return hooks;
}

// Takes a pointer so that a member lookup can be passed in directly, with null meaning no cover.
// Type and name are compared in lower case, so "System" with "$MediaThumbnail" matches, and a
// malformed entry is passed over without ending the search.
bool WESceneKnownDifferences::usesCover(const Json* value) {
    if (value == nullptr || !value->is_object()) return false;
    const Json* textures = sceneMember(*value, "usertextures");
    if (textures == nullptr || !textures->is_array()) return false;
    return std::any_of(textures->begin(), textures->end(), [](const Json& entry) {
        const Json* type = sceneMember(entry, "type");
        const Json* name = sceneMember(entry, "name");
        if (type == nullptr || !type->is_string() || name == nullptr || !name->is_string()) return false;
        if (platform::asciiLowercased(type->get_ref<const std::string&>()) != "system") return false;
        const std::string lowered = platform::asciiLowercased(name->get_ref<const std::string&>());
        return lowered == "$mediathumbnail" || lowered == "$mediapreviousthumbnail";
    });
}

// Follows two files: the object's "image" names a model, and the model's "material" names the
// material. Any missing link, or one of the wrong type, gives none.
std::optional<Json> WESceneKnownDifferences::material(const Json& object, WESceneFiles& files) {
    const Json* image = sceneMember(object, "image");
    if (image == nullptr || !image->is_string()) return std::nullopt;
    const auto model = readJSON(files, image->get<std::string>());
    if (!model) return std::nullopt;
    const Json* path = sceneMember(*model, "material");
    if (path == nullptr || !path->is_string()) return std::nullopt;
    const auto material = readJSON(files, path->get<std::string>());
    if (!material) return std::nullopt;
    const Json* passes = sceneMember(*material, "passes");
    // The empty test has to come before front(), which is undefined on an empty array.
    if (passes == nullptr || !passes->is_array() || passes->empty() || !passes->front().is_object()) {
        return std::nullopt;
    }
    return passes->front();
}

// Walks the particle files depth first with an explicit stack, starting at depth 0, and stops at
// the first unsupported system. With a depth limit of 3, a beam file at depth 3 is found, but one
// reached as fine, child1, child2, child3, beam would be at depth 4 and is never read.
bool WESceneKnownDifferences::particlesUnsupported(const std::vector<std::string>& paths, WESceneFiles& files,
                                                   const WESceneValues& values) {
    std::vector<std::pair<std::string, int>> stack;
    for (const auto& path : paths) stack.emplace_back(path, 0);
    std::set<std::string> visited;
    const WEParticlePropertyValues particleValues(values);
    while (!stack.empty()) {
        auto [path, depth] = std::move(stack.back());
        stack.pop_back();
        // Once 256 distinct paths have been taken, the next one popped ends the search with false.
        // Paths that turn out to be unreadable count too.
        if (visited.size() >= maxParticleFiles) return false;
        // The cleaned, lower-case path is just the key that stops cycles and repeats; the file is
        // read by the path as written.
        if (!visited.insert(platform::asciiLowercased(WESceneFiles::clean(path))).second) continue;
        const auto json = readJSON(files, path);
        if (!json || !json->is_object()) continue;
        const WEParticleSystem system(*json, particleValues);
        if (!system.unsupported.empty()) return true;
        if (depth + 1 > maxParticleDepth) continue;
        for (const auto& child : system.children) stack.emplace_back(child.path, depth + 1);
    }
    return false;
}

std::vector<WESceneDifference> WESceneKnownDifferences::scan(const std::filesystem::path& project,
                                                             const std::filesystem::path& assets) {
    // Held by pointer so that construction can fail inside the try block while the object outlives
    // it.
    std::unique_ptr<WESceneFiles> files;
    WESceneFiles::Object scene;
    try {
        files = std::make_unique<WESceneFiles>(project, assets);
        scene = files->json(files->sceneFile());
    } catch (const std::exception&) {
        return {};
    }
    if (!scene || !scene->is_object()) return {};

    WESceneValues values;
    if (const auto loaded = WEProject::load(project)) {
        for (const auto& property : loaded->properties) {
            // Labels are left out, so only the other kinds of property supply user values.
            if (!std::holds_alternative<WEProperty::Label>(property.kind)) {
                values.user.insert_or_assign(property.id, property.defaultValue);
            }
        }
    }
    const Json* general = sceneMember(*scene, "general");
    // A scene without an orthogonal projection object reports this one difference and nothing
    // else, whatever its objects use. This comes before the graph is built, so a graph failure
    // cannot hide it.
    if (general == nullptr || !general->is_object() || sceneMember(*general, "orthogonalprojection") == nullptr ||
        !sceneMember(*general, "orthogonalprojection")->is_object()) {
        return {Difference::perspectiveScene};
    }

    std::optional<WESceneGraph> graph;
    std::vector<WESceneGraph::State> states;
    try {
        graph.emplace(*scene, values, false);
        states = graph->states(values);
    } catch (const std::exception&) {
        return {};
    }

    std::set<Difference> found;
    std::vector<std::string> particlePaths;
    std::vector<WESceneGraph::Object> shownLights;
    for (const auto& object : graph->objects) {
        const auto at = static_cast<std::size_t>(object.index);
        // A user-bound object counts even if its property is off by default, because the user can
        // switch it on.
        bool shown = at < states.size() && (states[at].visible || states[at].userVisibility);
        if (!shown && scriptDriven(object.json)) shown = true;
        // A hidden object also counts when an ancestor's visibility is scripted, since the script
        // may reveal the whole group.
        if (!shown && at < graph->ancestors.size() && graph->ancestors[at]) {
            for (const std::int64_t ancestor : *graph->ancestors[at]) {
                if (scriptDriven(graph->objects[static_cast<std::size_t>(ancestor)].json)) {
                    shown = true;
                    break;
                }
            }
        }
        if (!shown) continue;
        using Kind = WESceneGraph::Kind;
        switch (object.kind) {
            case Kind::model: found.insert(Difference::models); break;
            case Kind::sprite: found.insert(Difference::otherObjects); break;
            case Kind::camera: found.insert(Difference::cameras); break;
            case Kind::shape: {
                const Json* shape = sceneMember(object.json, "shape");
                if (shape == nullptr || !shape->is_string() ||
                    platform::asciiLowercased(shape->get_ref<const std::string&>()) != "quad") {
                    found.insert(Difference::shapes);
                }
                break;
            }
            case Kind::particle: {
                const Json* path = sceneMember(object.json, "particle");
                if (path != nullptr && path->is_string()) particlePaths.push_back(path->get<std::string>());
                break;
            }
            case Kind::light: shownLights.push_back(object); break;
            default: break;
        }
        if (usesCover(sceneMember(object.json, "instance"))) {
            // The instance is checked first, so the model and material files are read only if it
            // does not settle the matter.
            found.insert(Difference::media);
        } else if (const auto pass = material(object.json, *files); pass && usesCover(&*pass)) {
            found.insert(Difference::media);
        }
        const Json* effects = sceneMember(object.json, "effects");
        // Effects are the last thing checked for an object, so this may skip ahead; a check added
        // below the effects loop would be skipped too.
        if (effects == nullptr || !effects->is_array()) continue;
        for (const auto& effect : *effects) {
            if (!effect.is_object()) continue;
            const Json* visible = sceneMember(effect, "visible");
            // Only a literal false hides an effect. A user or script binding is an object here, so
            // that effect is still examined.
            if (visible != nullptr && visible->is_boolean() && !visible->get<bool>()) continue;
            if (const Json* passes = sceneMember(effect, "passes"); passes != nullptr && passes->is_array()) {
                for (const auto& pass : *passes) {
                    if (usesCover(&pass)) found.insert(Difference::media);
                }
            }
            const Json* file = sceneMember(effect, "file");
            if (file == nullptr || !file->is_string()) continue;
            const auto manifestJSON = readJSON(*files, file->get<std::string>());
            if (!manifestJSON) continue;
            try {
                if (WESceneEffectManifest(*manifestJSON).composes) found.insert(Difference::compose);
            } catch (const std::exception&) {
            }
        }
    }

    // The copy lists just the shown lights, so a hidden spot light adds nothing. Each object keeps
    // its index into the full list.
    WESceneGraph lightsOnly = *graph;
    lightsOnly.objects = shownLights;
    const WESceneLights lights(lightsOnly, values);
    for (const auto& [kind, number] : lights.unsupported) {
        found.insert(WESceneLights::modernKinds().contains(kind) ? Difference::lights : Difference::legacyLights);
    }
    if (lights.shadows > 0) found.insert(Difference::shadows);

    if (particlesUnsupported(particlePaths, *files, values)) found.insert(Difference::particles);

    // Built from the whole scene and the full graph, so scripts on hidden objects are examined as
    // well.
    const WESceneScriptBindings bindings(*scene, *graph);
    for (const auto& source : bindings.sources) {
        try {
            const auto output = WEScriptTransform::transform(source);
            if (std::any_of(output.exports.begin(), output.exports.end(),
                            [](const std::string& name) { return mediaHooks().contains(name); })) {
                found.insert(Difference::media);
            }
            if (output.calls.contains("openUserShortcut")) found.insert(Difference::shortcuts);
        } catch (const std::exception&) {
        }
    }
    // The set has removed duplicates and sorts by enumerator value, so the promised order rests on
    // the enumerators being declared in that same order.
    return {found.begin(), found.end()};
}

}  // namespace vorlith
