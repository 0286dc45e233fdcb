// Objects drawn with one draw call straight into their canvas.

#include "platform/gpu/Buffer.h"
#include "platform/gpu/Device.h"
#include "scene/draw/WESceneDrawBuilder.h"
#include "scene/engine/WESceneError.h"
#include "scene/resources/WEScenePipelineCache.h"

#include <cstring>

namespace vorlith {

namespace {

using Json = nlohmann::json;

}  // namespace

// The byte layout comes from vertices(), which is handed the program, so pass the same program
// that the draw will run. A null skin means the mesh has no bone data to pack.
std::shared_ptr<platform::gpu::Buffer> WESceneDrawBuilder::vertexBuffer(const WEShaderProgram& program,
                                                                        const std::vector<Position>& positions,
                                                                        const std::vector<UV>& uvs,
                                                                        const Skin* skin) const {
    const auto bytes = vertices(program, positions, uvs, skin);
    // The span only borrows bytes, and that vector is destroyed when this method returns.
    auto buffer = setup_.cache->device()->makeBuffer(std::span<const std::uint8_t>(bytes));
    if (!buffer) throw WESceneError("can't make a vertex buffer");
    return buffer;
}

std::shared_ptr<platform::gpu::Buffer> WESceneDrawBuilder::indexBuffer(
    const std::vector<std::uint32_t>& indices) const {
    std::vector<std::uint8_t> bytes(indices.size() * sizeof(std::uint32_t));
    // An empty vector may give a null data pointer, which memcpy must not receive even for zero
    // bytes. Six indices make 24 bytes.
    if (!bytes.empty()) std::memcpy(bytes.data(), indices.data(), bytes.size());
    auto buffer = setup_.cache->device()->makeBuffer(std::span<const std::uint8_t>(bytes));
    if (!buffer) throw WESceneError("can't make an index buffer");
    return buffer;
}

std::optional<WESceneDraw> WESceneDrawBuilder::direct(const WESceneGraph::Object& object, const Json& model,
                                                      std::int64_t blendMode, std::optional<std::int64_t> canvas) {
    const Json* image = sceneMember(object.json, "image");
    const std::string modelPath = image != nullptr && image->is_string() ? image->get<std::string>() : "";
    const Material material = this->material(model, modelPath, object.json);
    noteUnread(material.unread, object);
    if (!material.empty.empty()) covers.insert(object.index);

    auto geometry = this->geometry(object, model, material.names);
    // A flat object whose size isn't above zero has no geometry. It gets no draw and no recorded
    // quad, and that isn't an error.
    if (!geometry) return std::nullopt;
    objectQuads[object.index] = geometry->quad;

    auto combos = material.combos;
    bool mustReadFrameBuffer = false;
    WESceneBlend blend =
        sceneBlend(material.blending ? std::optional<std::string_view>(*material.blending) : std::nullopt);
    // The additive mode is tested first, so it wins whatever its number is. Other modes from 1 to
    // 32 are worked out in the shader, which needs the frame buffer's colours, while the
    // material's blending stays. Values outside that range change nothing.
    if (blendMode == additiveBlendMode) {
        blend = WESceneBlend::additive;
    } else if (blendMode >= 1 && blendMode <= 32) {
        combos["BLENDMODE"] = blendMode;
        mustReadFrameBuffer = true;
    }
    // The combos must be complete before translate() picks the shader variant.
    if (geometry->sheet) combos["SPRITESHEET"] = 1;

    const auto program = translate(material.shader, combos, material.names, {}, geometry->skin, object);
    auto slots = this->slots(*program, object, material.names, std::nullopt, geometry->base, material.empty, {});

    WESceneDraw draw;
    draw.slots = std::move(slots);
    const bool reads = draw.readsFrameBuffer();
    // The shader was asked to blend by mode, but none of its slots reads the frame buffer, so one
    // direct draw can't do it. This is thrown before the object is counted as a reader here and
    // before a draw is registered.
    if (mustReadFrameBuffer && !reads) throw NeedsOffscreen();
    countFrameBufferReader(reads, object.index);

    draw.vertices =
        vertexBuffer(*program, geometry->positions, geometry->uvs, geometry->skin ? &*geometry->skin : nullptr);
    if (geometry->indices) {
        // A draw that counts indices without an index buffer would read past its
        // vertices: the object fails instead.
        draw.indices = indexBuffer(*geometry->indices);
        draw.count = static_cast<std::int64_t>(geometry->indices->size());
    } else {
        draw.count = static_cast<std::int64_t>(geometry->positions.size());
    }
    draw.object = object.index;
    draw.canvas = canvas;
    draw.placement.kind = WESceneDraw::Placement::Kind::object;
    draw.program = program;
    draw.blend = blend;
    draw.format = setup_.targetFormat;
    draw.constants = constants(material.constants, *program);
    draw.feedsObject = true;
    draw.sheet = geometry->sheet;
    draw.culls = material.culls;
    // skinned() stores a copy of the draw in draws, so the fields have to be set before this call.
    // A change made afterwards would reach only the returned copy.
    return skinned(std::move(draw), geometry->skin);
}

}  // namespace vorlith
