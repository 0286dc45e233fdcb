// Particle objects: the object's particle file and its children become one template tree,
// and every renderer of every system in it one draw group whose vertices the frame writes.

#include "core/particles/WEParticleValues.h"
#include "platform/base/Text.h"
#include "platform/gpu/Buffer.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/Texture.h"
#include "scene/draw/WESceneDrawBuilder.h"
#include "scene/engine/WESceneError.h"
#include "scene/load/WESceneFiles.h"
#include "scene/resources/WEScenePipelineCache.h"
#include "scene/resources/WESceneTextures.h"

#include <array>
#include <cmath>

namespace vorlith {

namespace {

using Json = nlohmann::json;
using Group = WESceneParticleSystem::Group;

// Builds the templates and draws of a particle object. particles() starts the recursion in
// particleTemplate(), which parses a file or reuses the parsed one, asks particleGroup() for a
// draw per renderer and then descends into the children. The groups of the whole tree share one
// flat vector, and each template refers to its own by index. File and draw limits are counted on
// the builder, not per object. A renderer that fails is noted and skipped, while a missing root
// file or too many files ends the object with an exception.
bool isRope(const WEParticleSystem::Renderer& renderer) {
    return std::holds_alternative<WEParticleSystem::Rope>(renderer) ||
           std::holds_alternative<WEParticleSystem::RopeTrail>(renderer);
}

// Adds a parent before its children. A child that was not found or lay too deep is stored as null
// and is skipped here, so the resulting list has no null entries.
void collect(const std::shared_ptr<const WEParticleTemplate>& node,
             std::vector<std::shared_ptr<const WEParticleTemplate>>& into) {
    if (!node) return;
    into.push_back(node);
    for (const auto& child : node->children) collect(child, into);
}

}  // namespace

std::vector<std::shared_ptr<const WEParticleTemplate>> WESceneParticleSystem::templates() const {
    std::vector<std::shared_ptr<const WEParticleTemplate>> all;
    collect(particleTemplate, all);
    return all;
}

// Dereferences every node without a check, so it expects a list without nulls, as templates()
// returns.
bool WESceneParticleSystem::listensToAudio(const std::vector<std::shared_ptr<const WEParticleTemplate>>& templates) {
    for (const auto& node : templates) {
        for (const auto& emitter : node->system.emitters) {
            if (emitter.audio) return true;
        }
    }
    return false;
}

bool WESceneParticleSystem::followPointer(const std::vector<std::shared_ptr<const WEParticleTemplate>>& templates) {
    for (const auto& node : templates) {
        for (const auto& point : node->system.controlPoints) {
            // Bit 0 of a control point's flags marks it as following the pointer; one such point
            // anywhere in the tree is enough.
            if ((point.flags & 1) != 0) return true;
        }
    }
    return false;
}

// Returns nothing when no renderer in the tree produced a draw; in that case no system is stored
// either.
std::optional<WESceneStep> WESceneDrawBuilder::particles(const WESceneGraph::Object& object,
                                                         std::optional<std::int64_t> canvas) {
    const Json* file = sceneMember(object.json, "particle");
    if (file == nullptr || !file->is_string()) throw WESceneError("no particle system");
    const std::string path = file->get<std::string>();
    std::vector<Group> groups;
    auto root = particleTemplate(path, object, canvas, false, 0, groups);
    if (!root) throw WESceneError(path + " not found");
    if (groups.empty()) return std::nullopt;

    auto system = std::make_shared<WESceneParticleSystem>();
    system->object = object.index;
    system->particleTemplate = std::move(root);
    system->groups = std::move(groups);
    system->overrides = particleOverrides(sceneMember(object.json, "instanceoverride"), setup_.values, {});
    // The audio and pointer flags cover the children as well, since a child may be the only one
    // that needs them.
    const auto all = system->templates();
    system->readsAudio = WESceneParticleSystem::listensToAudio(all);
    system->followsPointer = WESceneParticleSystem::followPointer(all);
    particleSystems.push_back(std::move(system));
    // The step refers to the system by its index in particleSystems, so it has to be made after
    // the push.
    return WESceneStep(WESceneParticlesStep{static_cast<std::int64_t>(particleSystems.size()) - 1});
}

// Returns null when the file can't be read as a JSON object, which the caller turns into an
// exception for the root and a note for a child. world tells whether an ancestor is in world
// space.
std::shared_ptr<const WEParticleTemplate> WESceneDrawBuilder::particleTemplate(const std::string& path,
                                                                               const WESceneGraph::Object& object,
                                                                               std::optional<std::int64_t> canvas,
                                                                               bool world, std::int64_t depth,
                                                                               std::vector<Group>& groups) {
    // Counts visits rather than distinct files, so a file used by two parents counts twice even
    // though it is parsed once. The child call below is not inside a try, so this exception leaves
    // the whole recursion.
    if (particleFiles >= maxParticleFiles) {
        throw WESceneError("over " + std::to_string(maxParticleFiles) + " particle systems");
    }
    if (!shouldContinue()) throw WESceneCancelled();
    ++particleFiles;

    // Parsed systems are kept by path. A failed load is not kept, so the next use of that path
    // asks for the file again.
    auto found = particleFileSystems.find(path);
    if (found == particleFileSystems.end()) {
        const auto json = setup_.files->json(path);
        if (!json || !json->is_object()) return nullptr;
        const WEParticlePropertyValues values(setup_.values);
        found = particleFileSystems.emplace(path, std::make_shared<const WEParticleSystem>(*json, values)).first;
    }
    // Held through its own pointer, because the recursion below may add entries to the same map.
    const std::shared_ptr<const WEParticleSystem> system = found->second;
    for (const auto& item : system->unsupported) {
        note(label(object) + ": particle " + item + " in " + path + " not supported (left out)");
    }
    // World space is inherited: once one system uses it, all systems below it do.
    const bool inWorld = world || system->isWorldSpace();

    auto made = std::make_shared<WEParticleTemplate>();
    made->system = *system;
    // Renderers and orientations belong together by index; a surplus in either list is ignored.
    const std::size_t pairs = std::min(system->renderers.size(), system->orientations.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        if (particleDraws >= maxParticleDraws) {
            // Only the remaining renderers of this system are dropped. The loop ends but the
            // function goes on, so the children are still visited.
            note(label(object) + ": over " + std::to_string(maxParticleDraws) + " particle draws, " + path +
                 " left out");
            break;
        }
        try {
            groups.push_back(
                particleGroup(*system, system->renderers[i], system->orientations[i], object, canvas, inWorld));
        } catch (const WESceneCancelled&) {
            // Cancelling must end the whole build, so it is passed on before the general handler
            // could turn it into a note.
            throw;
        } catch (const std::exception& error) {
            note(label(object) + ": particles " + path + " not drawn: " + error.what());
            continue;
        }
        ++particleDraws;
        // The index counts within the whole object's list, which may already hold groups of
        // parents and siblings.
        made->groups.push_back(static_cast<std::int64_t>(groups.size()) - 1);
    }

    const std::int64_t childDepth = depth + 1;
    for (const auto& child : system->children) {
        std::shared_ptr<const WEParticleTemplate> loaded;
        // The depth limit also ends a file that names itself as a child. Children beyond it are
        // left null without a note.
        if (childDepth <= maxParticleDepth) {
            loaded = particleTemplate(child.path, object, canvas, inWorld, childDepth, groups);
            if (!loaded) note(label(object) + ": particle child " + child.path + " not found");
        }
        // Null children are stored too, so that this list keeps the same indices as
        // system->children.
        made->children.push_back(std::move(loaded));
    }
    return made;
}

// Appends one draw to draws and returns the group that goes with it. Throws when the material, its
// shader or the vertex buffer can't be had, and the caller then goes on with the next renderer.
Group WESceneDrawBuilder::particleGroup(const WEParticleSystem& system, const WEParticleSystem::Renderer& renderer,
                                        const WEParticleSystem::Orientation& orientation,
                                        const WESceneGraph::Object& object, std::optional<std::int64_t> canvas,
                                        bool world) {
    const auto materialFile = system.material ? setup_.files->json(*system.material) : nullptr;
    if (!materialFile) throw WESceneError("material " + system.material.value_or("?") + " not found");
    const Json* passes = sceneMember(*materialFile, "passes");
    const Json* pass = passes != nullptr && passes->is_array() && !passes->empty() ? &passes->front() : nullptr;
    const Json* shader = pass != nullptr && pass->is_object() ? sceneMember(*pass, "shader") : nullptr;
    if (shader == nullptr || !shader->is_string()) throw WESceneError(*system.material + " has no shader pass");

    noteUnread(unreadKeys(*pass), object);
    // The local variable hides the member function of the same name, hence the explicit this.
    auto combos = this->combos(sceneMember(*pass, "combos"), setup_.values);
    const auto names = textureNames(sceneMember(*pass, "textures"));
    const Json* cullmode = sceneMember(*pass, "cullmode");
    const bool cullsNormal = cullmode != nullptr && cullmode->is_string() &&
                             platform::asciiLowercased(cullmode->get<std::string>()) == "normal";
    const bool rope = isRope(renderer);
    // Ropes are drawn without culling whatever the material says, as draw.culls below shows, so
    // the ignored setting is recorded.
    if (rope && cullsNormal) noteUnread({"material `cullmode: normal` on a rope"}, object);

    std::optional<WESceneTexture> base;
    std::optional<WESceneSheet> sheet;
    // Names that begin with _rt_ are not loaded as textures here; base stays empty for them,
    // though the name still goes to translate() and slots().
    if (!names.empty() && names.front() && !names.front()->starts_with("_rt_")) {
        base = setup_.textures->texture(*names.front());
        if (!rope) {
            try {
                sheet = setup_.textures->sheet(*names.front());
            } catch (const WESceneCancelled&) {
                throw;
            } catch (const std::exception&) {
                // An unreadable sheet is not fatal: the plain texture loaded above stays in use.
                sheet.reset();
            }
            // A single frame leaves nothing to animate, so the particle is drawn like one with a
            // plain texture.
            if (sheet && sheet->frames.size() < 2) sheet.reset();
            if (sheet) {
                const auto page = sheet->frames.front().image;
                if (page >= 0 && static_cast<std::size_t>(page) < sheet->pages.size()) {
                    // The frame sizes used further down relate to the page that holds the first
                    // frame, so that page replaces the plain texture.
                    base = sheet->pages[static_cast<std::size_t>(page)];
                }
            }
        }
    }

    // These values override the material's own combos and must be set before translate() builds
    // the program from them.
    if (std::holds_alternative<WEParticleSystem::SpriteTrail>(renderer)) combos["TRAILRENDERER"] = 1;
    if (sheet) {
        combos["SPRITESHEET"] = 1;
        // Flag bit 2 switches blending between frames off: flags of 0 set both sheet combos, flags
        // of 2 only the first.
        if ((system.flags & 2) == 0) combos["SPRITESHEETBLEND"] = 1;
    }
    // A material may set TRAILRENDERER itself, so the combo is tested rather than the renderer
    // type. The contains() check keeps operator[] from adding the combo with a value of 0.
    if (sheet || (combos.contains("TRAILRENDERER") && combos["TRAILRENDERER"] == 1)) combos["THICKFORMAT"] = 1;

    const auto program = translate(shader->get<std::string>(), combos, names, std::nullopt, {});
    WESceneDraw draw;
    draw.slots = slots(*program, object, names, std::nullopt, base, {}, {});
    // This is the index the draw will have once it is appended below.
    const auto id = static_cast<std::int64_t>(draws.size());
    // Mapping id to -1 - id makes the reader number negative, even for draw 0: 0 becomes -1 and 3
    // becomes -4.
    countFrameBufferReader(draw.readsFrameBuffer(), -1 - id);

    // No particles exist yet, so the draw gets a small zeroed buffer and a count of 0, which keeps
    // these bytes from being drawn.
    const std::array<std::uint8_t, 16> placeholder{};
    draw.vertices = setup_.cache->device()->makeBuffer(std::span<const std::uint8_t>(placeholder));
    if (!draw.vertices) throw WESceneError("can't make a vertex buffer");

    const Json* blending = sceneMember(*pass, "blending");
    const Json* values = sceneMember(*pass, "constantshadervalues");
    draw.object = object.index;
    draw.canvas = canvas;
    draw.placement.kind = WESceneDraw::Placement::Kind::particles;
    draw.placement.world = world;
    if ((system.flags & 4) != 0) draw.placement.fov = setup_.graph->general.perspectiveFOV;
    draw.program = program;
    draw.blend = sceneBlend(blending != nullptr && blending->is_string()
                                ? std::optional<std::string_view>(blending->get_ref<const std::string&>())
                                : std::nullopt);
    draw.format = setup_.targetFormat;
    draw.count = 0;
    draw.constants = constants(values != nullptr && values->is_object() ? *values : Json::object(), *program);
    draw.id = id;
    draw.culls = !rope && cullsNormal;
    // The list takes a copy and the group then takes the original, so this must come before the
    // move. Later changes to plain fields of one do not reach the other.
    draws.push_back(draw);

    Group group(std::move(draw));
    group.system = system;
    group.renderer = renderer;
    group.orientation = orientation;
    group.world = world;
    group.layout = WEParticleVertexLayout(*program);
    if (sheet && base && base->texture) {
        const WETextureFrame& first = sheet->frames.front();
        const double width = static_cast<double>(base->texture->width()) * first.width;
        // Frame sizes are fractions of the page, so this is the frame's height over its width in
        // pixels. A 1024 by 512 page with a frame of 0.25 by 0.5 gives 256 by 256 and an aspect of
        // 1. A width of 0 falls back to 1 instead of dividing by it.
        const double aspect =
            first.width != 0 ? static_cast<double>(base->texture->height()) * first.height / width : 1.0;
        group.sheet = std::array<float, 4>{static_cast<float>(first.width), static_cast<float>(first.height),
                                           static_cast<float>(sheet->frames.size()), static_cast<float>(aspect)};
        // A negative frame size keeps its sign in the sheet values, while the ratio takes the
        // magnitude only.
        group.ratio = static_cast<float>(std::fabs(aspect));
    } else if (base && base->texture) {
        // Without a sheet the whole texture counts: 256 by 128 gives 0.5. The lower bound of 1
        // prevents a division by zero. With no texture at all the group keeps its default ratio.
        group.ratio = static_cast<float>(
            std::fabs(static_cast<double>(base->texture->height()) / std::max<double>(base->texture->width(), 1)));
    }
    return group;
}

}  // namespace vorlith
