// Meshes of objects: image rectangles (from the object, the model or the texture),
// sprite sheets held at their first frame, and puppet meshes within the scene's budgets.

#include "core/we/WEPuppetMesh.h"
#include "platform/base/Text.h"
#include "platform/gpu/Texture.h"
#include "scene/draw/WESceneDrawBuilder.h"
#include "scene/engine/WESceneError.h"
#include "scene/load/WESceneFiles.h"
#include "scene/resources/WESceneTextures.h"

#include <cmath>

namespace vorlith {

namespace {

using Json = nlohmann::json;

// A sheet that shows only its first frame, for as long as the scene runs.
WESceneSheet stillSheet(const WESceneSheet& sheet) {
    // geometry() drops a sheet without frames later; here front() must not be called on it. The
    // pages are kept whole, so the first frame's page index still fits.
    if (sheet.frames.empty()) return sheet;
    return WESceneSheet({sheet.frames.front()}, sheet.pages);
}

std::optional<std::array<double, 2>> sizeOf(const std::optional<std::vector<double>>& numbers) {
    // Fewer than two numbers count as no size at all; numbers after the second are ignored.
    if (!numbers || numbers->size() < 2) return std::nullopt;
    return std::array<double, 2>{(*numbers)[0], (*numbers)[1]};
}

// Animation layers a puppet may play; more than this are not read.
constexpr std::size_t maxPuppetLayers = 64;

}  // namespace

// Picks the base texture and the size first, then makes either a flat rectangle or a puppet mesh.
// It returns nothing only for a flat object without a positive size. Puppet triangles and vertices
// are added to the scene's totals on the way.
std::optional<WESceneDrawBuilder::Geometry> WESceneDrawBuilder::geometry(
    const WESceneGraph::Object& object, const Json& model, const std::vector<std::optional<std::string>>& names) {
    Geometry geometry;
    WESceneTextures& textures = *setup_.textures;
    std::optional<WESceneTexture> texture;
    std::optional<WESceneSheet> sheet;
    // Only the first texture name gives the object its base texture. A render target has no file
    // to load or measure, so it is left to the slots.
    if (!names.empty() && names.front() && !names.front()->starts_with("_rt_")) {
        const std::string& name = *names.front();
        texture = textures.texture(name);
        try {
            sheet = textures.sheet(name);
        } catch (const WESceneStillSheet& still) {
            note(label(object) + ": sprite sheet " + name + " held at its first frame: " + still.what());
            // The exception carries a sheet that can still be used, so the object is drawn with it
            // instead of failing.
            sheet = still.sheet;
        }
        // A sheet with a single frame is already still and needs no note.
        if (sheet && sheet->frames.size() >= 2 && setup_.graph->drivesTextureAnimation(object.json)) {
            note(label(object) + ": sprite sheet " + name +
                 " held at its first frame: a script drives it (scripts don't run)");
            sheet = stillSheet(*sheet);
        }
        // The code below calls front() on the frames, so an empty sheet must be gone by then.
        if (sheet && sheet->frames.empty()) sheet.reset();
    }
    if (texture && setup_.values.boolean(sceneMember(object.json, "clampuvs")).value_or(false)) {
        texture = textures.clamped(*texture);
        if (sheet) {
            // The pages need clamping too, because the first frame's page replaces the base
            // texture just below.
            for (auto& page : sheet->pages) page = textures.clamped(page);
        }
    }
    std::optional<std::array<double, 2>> frameSize;
    if (sheet) {
        const auto& first = sheet->frames.front();
        // The frame's page index is file data. If it is out of range, the texture loaded by name
        // stays.
        if (first.image >= 0 && static_cast<std::size_t>(first.image) < sheet->pages.size()) {
            texture = sheet->pages[static_cast<std::size_t>(first.image)];
        }
        frameSize = std::array<double, 2>{first.width, first.height};
    }
    if (texture && texture->texture && texture->texture->width() > 0 && texture->texture->height() > 0) {
        // The part of the texture that the image fills, by which the texture coordinates are
        // scaled. An image of 1920 by 1080 in a texture of 2048 by 2048 gives 0.9375 by about
        // 0.527.
        geometry.extent = {static_cast<float>(static_cast<double>(texture->mapped[0]) / texture->texture->width()),
                           static_cast<float>(static_cast<double>(texture->mapped[1]) / texture->texture->height())};
    }

    const WESceneValues& values = setup_.values;
    // Sizes are tried in order: the object's own, the model's width and height together, then the
    // texture's mapped size or, for a sheet, its first frame.
    std::optional<std::array<double, 2>> size =
        sizeOf(WESceneValues::numbers(values.resolve(sceneMember(object.json, "size"))));
    if (!size) {
        const auto width = WESceneValues::numbers(values.resolve(sceneMember(model, "width")));
        const auto height = WESceneValues::numbers(values.resolve(sceneMember(model, "height")));
        if (width && !width->empty() && height && !height->empty()) size = {{width->front(), height->front()}};
    }
    if (!size && texture && !sheet) size = {{double(texture->mapped[0]), double(texture->mapped[1])}};
    // Frame sizes are fractions of the page: 0.25 of a page 1024 wide is 256. The absolute value
    // keeps the size positive for a frame with a negative width or height.
    if (!size && sheet && texture && texture->texture) {
        size = {{texture->texture->width() * std::abs((*frameSize)[0]),
                 texture->texture->height() * std::abs((*frameSize)[1])}};
    }
    geometry.base = texture;
    geometry.sheet = sheet;

    const Json* puppetPath = sceneMember(model, "puppet");
    if (puppetPath == nullptr || !puppetPath->is_string()) {
        // Only flat objects need a size; a puppet brings its own positions.
        if (!size) throw WESceneError("no size");
        // Written as negated tests so that NaN, which fails any comparison, is turned away as
        // well.
        if (!((*size)[0] > 0) || !((*size)[1] > 0)) return std::nullopt;
        std::optional<std::string> alignment;
        if (const auto resolved = values.resolve(sceneMember(object.json, "alignment"));
            resolved && resolved->is_string()) {
            alignment = resolved->get<std::string>();
        }
        geometry.quad = WESceneGraph::quad(*size, alignment);
        geometry.positions = quadPositions(geometry.quad);
        geometry.uvs = quadUVs(geometry.extent);
        return geometry;
    }

    const std::string path = puppetPath->get<std::string>();
    // Cleaned and lowercased, so that different spellings of one path share one loaded mesh.
    const std::string key = platform::asciiLowercased(WESceneFiles::clean(path));
    if (!meshes.contains(key)) {
        // With the budget already used up, a new file isn't even read. A mesh loaded before skips
        // this test but meets the one below.
        if (triangles > maxPuppetTriangles - 1) {
            throw WESceneError("puppet meshes over " + std::to_string(maxPuppetTriangles) + " triangles");
        }
        // The outcome is kept even when it is an error, so later objects with the same puppet fail
        // the same way without reading the file again.
        MeshOutcome outcome;
        const auto bytes = setup_.files->data(path);
        if (!bytes) {
            outcome.error = std::make_exception_ptr(WESceneError(path + " not found"));
        } else {
            try {
                outcome.mesh = std::make_shared<const WEPuppetMesh>(*bytes);
            } catch (const WESceneCancelled&) {
                // Leaves before the outcome is stored; a cancelled load must not be remembered as
                // a broken mesh.
                throw;
            } catch (...) {
                outcome.error = std::current_exception();
            }
        }
        if (outcome.mesh && outcome.mesh->skeleton) {
            for (const auto& finding : outcome.mesh->skeleton->notes) note(path + ": " + finding);
        }
        meshes[key] = outcome;
    }
    const MeshOutcome& outcome = meshes[key];
    if (outcome.error) std::rethrow_exception(outcome.error);
    const WEPuppetMesh& mesh = *outcome.mesh;
    meshOfObject[object.index] = outcome.mesh;
    // Counted for each use, not for each file: two objects sharing a mesh of 1000 triangles add
    // 2000.
    triangles += mesh.triangleCount();
    if (triangles > maxPuppetTriangles) {
        throw WESceneError("puppet meshes over " + std::to_string(maxPuppetTriangles) + " triangles");
    }
    puppetVertices += static_cast<std::int64_t>(mesh.positions.size());
    if (puppetVertices > maxPuppetVertices) {
        throw WESceneError("puppet meshes over " + std::to_string(maxPuppetVertices) + " vertices");
    }
    // This rectangle only gives the object's quad; the mesh positions aren't scaled to it. The
    // texture's size goes before the object's, and 1 by 1 is left when neither is known.
    std::array<double, 2> rectangle{1, 1};
    if (texture) {
        rectangle = {double(texture->mapped[0]), double(texture->mapped[1])};
    } else if (size) {
        rectangle = *size;
    }
    geometry.quad = WESceneGraph::quad(rectangle, std::nullopt);
    // Without animation layers there is nothing to pose, so the mesh is drawn unskinned from its
    // stored positions.
    if (const auto made = puppet(object, mesh); made && !made->layers.empty()) {
        geometry.skin = Skin{made, mesh.bones, mesh.weights};
    } else if (!made && mesh.skeletonIssue) {
        const Json* layersJSON = sceneMember(object.json, "animationlayers");
        // An unread skeleton matters only to an object that asked for animation, so others get no
        // note.
        if (layersJSON != nullptr && layersJSON->is_array() && !layersJSON->empty()) {
            note(label(object) + ": puppet skeleton not read (" + *mesh.skeletonIssue + "): drawn in its rest pose");
        }
    }
    geometry.positions.reserve(mesh.positions.size());
    for (const auto& p : mesh.positions) geometry.positions.push_back({float(p.x), float(p.y), 0});
    geometry.uvs.reserve(mesh.uvs.size());
    for (const auto& uv : mesh.uvs) {
        // Mesh coordinates run over the image, not the texture around it, hence the scaling by
        // extent. layer() divides it out again for its composite.
        geometry.uvs.push_back(
            {static_cast<float>(uv.x) * geometry.extent[0], static_cast<float>(uv.y) * geometry.extent[1]});
    }
    std::vector<std::uint32_t> indices;
    indices.reserve(mesh.indices.size());
    // indexBuffer() writes 32-bit values, so the mesh's indices are converted to that width.
    for (const auto index : mesh.indices) indices.push_back(static_cast<std::uint32_t>(index));
    geometry.indices = std::move(indices);
    return geometry;
}

std::shared_ptr<WEScenePuppet> WESceneDrawBuilder::puppet(const WESceneGraph::Object& object,
                                                          const WEPuppetMesh& mesh) {
    // One puppet per object. An object planned a second time gets the same one and isn't charged
    // for its layer bones again.
    if (const auto found = puppets.find(object.index); found != puppets.end()) return found->second;
    if (!mesh.skeleton) return nullptr;
    std::vector<Json> layers;
    const Json* layersJSON = sceneMember(object.json, "animationlayers");
    if (layersJSON != nullptr && layersJSON->is_array()) {
        for (const Json& layer : *layersJSON) {
            // The cap is on the layers kept, so entries that aren't objects don't use it up.
            if (layers.size() == maxPuppetLayers) break;
            if (layer.is_object()) layers.push_back(layer);
        }
    }
    const auto bones = static_cast<std::int64_t>(mesh.skeleton->bones.size());
    // The cost is bones times layers: 50 bones under 4 layers cost 200. A puppet that would pass
    // the scene's limit loses its layers and costs nothing, and geometry() then draws it
    // unskinned.
    std::int64_t work = bones * static_cast<std::int64_t>(layers.size());
    if (puppetWork + work > maxPuppetLayerBones) {
        note("animation layers left out: the scene's puppets are over " + std::to_string(maxPuppetLayerBones) +
             " layer bones");
        layers.clear();
        work = 0;
    }
    puppetWork += work;
    auto made = std::make_shared<WEScenePuppet>();
    made->object = object.index;
    made->skeleton = std::make_shared<const WEPuppetSkeleton>(*mesh.skeleton);
    made->layers = std::move(layers);
    made->world = mesh.skeleton->bindWorld();
    // Filled in the order of world, so entry i of both lists belongs to the same bone.
    for (const auto& world : made->world) made->inverseBind.push_back(sceneInverse(world));
    puppets[object.index] = made;
    return made;
}

// Registers a draw, with or without a skin: its id becomes its position in draws. The id is set
// before the copy is stored, so both copies carry it.
WESceneDraw WESceneDrawBuilder::skinned(WESceneDraw draw, const std::optional<Skin>& skin) {
    draw.id = static_cast<std::int64_t>(draws.size());
    draws.push_back(draw);
    if (skin && skin->puppet && draw.program) {
        for (const auto& uniform : draw.program->uniforms) {
            // The puppet lists only draws whose program declares the bone uniform; a skinned mesh
            // whose shader lacks it isn't listed.
            if (uniform.name == "g_Bones") {
                skin->puppet->draws.push_back(draw.id);
                break;
            }
        }
    }
    return draw;
}

void WESceneDrawBuilder::countFrameBufferReader(bool reads, std::int64_t object) {
    // An object already counted passes even at the limit; only a new one can exceed it.
    if (!reads || frameBufferReaders.contains(object)) return;
    if (frameBufferReaders.size() >= maxFrameBufferReaders) {
        throw WESceneError("over " + std::to_string(maxFrameBufferReaders) + " layers reading the frame buffer");
    }
    frameBufferReaders.insert(object);
}

std::array<double, 2> WESceneDrawBuilder::shapeExtent(const Json& object) const {
    if (const auto size = sizeOf(WESceneValues::numbers(setup_.values.resolve(sceneMember(object, "size"))))) {
        return *size;
    }
    // A shape without a size is a square with the canvas's height as its side: 1080 by 1080 on a
    // canvas of 1920 by 1080.
    const double side = setup_.graph->general.canvas[1];
    return {side, side};
}

std::vector<WESceneDrawBuilder::Position> WESceneDrawBuilder::quadPositions(const WESceneRect& r) {
    const auto x0 = static_cast<float>(r[0]), y0 = static_cast<float>(r[1]);
    const auto x1 = static_cast<float>(r[2]), y1 = static_cast<float>(r[3]);
    // The corners zigzag as a triangle strip needs them: left top, left bottom, right top, right
    // bottom, with y pointing up. quadUVs() must keep the same order.
    return {{x0, y1, 0}, {x0, y0, 0}, {x1, y1, 0}, {x1, y0, 0}};
}

std::vector<WESceneDrawBuilder::UV> WESceneDrawBuilder::quadUVs(const std::array<float, 2>& extent) {
    // Each entry belongs to the corner at the same place in quadPositions(). The second coordinate
    // is 0 at the larger y, so it grows downwards.
    return {{0, 0}, {0, extent[1]}, {extent[0], 0}, {extent[0], extent[1]}};
}

const std::vector<WESceneDrawBuilder::Position>& WESceneDrawBuilder::screenQuad() {
    // Made on the first call and kept, so the returned reference stays valid.
    static const std::vector<Position> quad = quadPositions({-1, -1, 1, 1});
    return quad;
}

}  // namespace vorlith
