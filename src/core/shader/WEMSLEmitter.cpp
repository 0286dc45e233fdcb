/*
 * Joins two parsed shader stages into one Metal source string plus the reflection that describes
 * its buffers, textures and vertex layout. Everything runs from emit(): the collectors first fill
 * the uniform, sampler and varying lists, the layout then gives each uniform its offset, and only
 * after that is text written. The source and the reflection are both built from those same lists,
 * so their order and offsets agree. Broken limits and unsupported types are thrown as
 * WEShaderError before any source is written.
 */
#include "core/shader/WEMSLEmitter.h"

#include "core/shader/WEMSLPrelude.h"
#include "core/shader/WEReservedWords.h"

namespace vorlith {

WEMSLEmitter::WEMSLEmitter(WEParsedStage vertex, WEParsedStage fragment, std::map<std::string, std::string> annotations,
                           Constants vertexConstants, Constants fragmentConstants)
    : vertex_(std::move(vertex)),
      fragment_(std::move(fragment)),
      annotations_(std::move(annotations)),
      vertexConstants_(std::move(vertexConstants)),
      fragmentConstants_(std::move(fragmentConstants)) {}

const std::set<std::string, std::less<>>& WEMSLEmitter::reservedWords() { return weReservedWords(); }

// Static, so that a caller can read the constants from a stage before moving that stage into the
// constructor. If a name is declared twice, the later initializer wins.
WEMSLEmitter::Constants WEMSLEmitter::constants(const WEParsedStage& stage) {
    Constants result;
    for (const auto& global : stage.globals) {
        if (global.qualifiers.contains("const") && !global.arraySize && global.initializer) {
            result.insert_or_assign(global.name, *global.initializer);
        }
    }
    return result;
}

// Packs the used attributes in declaration order and returns the total through stride. The used
// check comes before the type check, so an unused attribute of an unsupported type does not fail
// the translation.
std::vector<WEShaderProgram::Attribute> WEMSLEmitter::collectAttributes(std::int64_t& stride) const {
    std::vector<WEShaderProgram::Attribute> attributes;
    std::int64_t offset = 0;
    for (const auto& attribute : vertex_.attributes) {
        if (!vertex_.usedIdentifiers.contains(attribute.name)) continue;
        const auto type = WEShaderType::parse(attribute.type);
        const auto format = type ? type->vertexFormat() : std::nullopt;
        if (attribute.arraySize || !format) {
            throw WEShaderError("vertex attribute " + attribute.name + " has unsupported type " + attribute.type);
        }
        // Only the first declaration of a name gets an index and space; a repeat must not move the
        // offsets of those after it.
        bool repeated = false;
        for (const auto& existing : attributes) repeated = repeated || existing.name == attribute.name;
        if (repeated) continue;
        attributes.push_back(WEShaderProgram::Attribute{
            .name = attribute.name,
            .type = type->msl(),
            .index = static_cast<std::int64_t>(attributes.size()),
            .format = format->name,
            .offset = offset,
        });
        // Each attribute starts on a multiple of four bytes: a half3 of 6 bytes gives (6 + 3) / 4
        // * 4 = 8, while a float3 stays at 12.
        offset += (format->size + 3) / 4 * 4;
    }
    stride = offset;
    return attributes;
}

WEShaderProgram WEMSLEmitter::emit() {
    collectUniforms();
    collectSamplers();
    collectVaryings();
    const std::int64_t blockSize = layOutUniforms();
    if (!uniforms_.empty() && blockSize > maxUniformBytes) {
        throw WEShaderError("uniforms take " + std::to_string(blockSize) + " bytes, over " +
                            std::to_string(maxUniformBytes));
    }
    std::int64_t vectors = 0;
    // A matrix costs one vector per column and an array one per element. The two never combine,
    // since collectVaryings() rejects arrays of matrices.
    for (const auto& varying : varyings_) vectors += varying.arrayCount ? *varying.arrayCount : varying.type.columns;
    if (vectors > maxVaryingVectors) {
        throw WEShaderError("varyings take " + std::to_string(vectors) + " vectors, over " +
                            std::to_string(maxVaryingVectors));
    }
    std::int64_t stride = 0;
    const std::vector<WEShaderProgram::Attribute> attributes = collectAttributes(stride);

    std::string msl(WEMSLPrelude::text());
    if (!uniforms_.empty()) {
        msl += "struct WEUniforms {\n";
        // Members must be written in the order of uniforms_, because layOutUniforms() computed the
        // offsets in that order and the Metal compiler places the fields by it.
        for (const auto& uniform : uniforms_) {
            msl += "    " + uniformType(uniform.type) + " " + weMetalName(uniform.name);
            if (uniform.arrayCount) msl += "[" + std::to_string(*uniform.arrayCount) + "]";
            msl += ";\n";
        }
        msl += "};\n";
    }
    if (!attributes.empty()) {
        msl += "struct WEVertexInput {\n";
        for (const auto& attribute : attributes) {
            msl += "    " + attribute.type + " " + weMetalName(attribute.name) + " [[attribute(" +
                   std::to_string(attribute.index) + ")]];\n";
        }
        msl += "};\n";
    }
    msl += "struct WEVaryings {\n    float4 gl_Position [[position]];\n";
    for (const auto& varying : varyings_) {
        // Matrices and arrays are split here, since Metal passes scalar and vector members between
        // stages.
        for (const auto& member : flattened(varying)) {
            msl += "    " + member.type.msl() + " " + member.name;
            // Metal cannot interpolate integers, so they need the flat attribute to be accepted as
            // fragment input.
            if (member.type.scalar == WEShaderType::Scalar::int_ || member.type.scalar == WEShaderType::Scalar::uint) {
                msl += " [[flat]]";
            }
            msl += ";\n";
        }
    }
    const bool usesViewport = vertex_.usedIdentifiers.contains("gl_ViewportIndex");
    if (usesViewport) msl += "    uint gl_ViewportIndex [[viewport_array_index]];\n";
    msl += "};\n";
    msl += stageStruct(vertex_, "WEVertexStage");
    msl += stageStruct(fragment_, "WEFragmentStage");
    msl += vertexEntry(attributes, usesViewport);
    msl += fragmentEntry();

    WEShaderProgram program;
    program.msl = std::move(msl);
    for (const auto& uniform : uniforms_) {
        const std::int64_t size = elementSize(uniform.type);
        // Annotations are keyed by the name in the shader source, not by the name weMetalName()
        // writes into the Metal text. A uniform without one gets nullopt.
        const auto annotation = annotations_.find(uniform.name);
        program.uniforms.push_back(WEShaderProgram::Uniform{
            .name = uniform.name,
            .type = uniformType(uniform.type),
            .arrayCount = uniform.arrayCount,
            .offset = uniform.offset,
            .size = size * uniform.arrayCount.value_or(1),
            .stride = size,
            .annotationJSON =
                annotation == annotations_.end() ? std::nullopt : std::optional<std::string>(annotation->second),
            .stages = uniform.stages,
        });
    }
    program.uniformBufferSize = uniforms_.empty() ? 0 : blockSize;
    for (const auto& sampler : samplers_) {
        const auto annotation = annotations_.find(sampler.name);
        program.textures.push_back(WEShaderProgram::TextureSlot{
            .name = sampler.name,
            .index = sampler.index,
            .kind = sampler.kind,
            .annotationJSON =
                annotation == annotations_.end() ? std::nullopt : std::optional<std::string>(annotation->second),
            .stages = sampler.stages,
        });
    }
    program.attributes = attributes;
    program.vertexStride = stride;
    return program;
}

}  // namespace vorlith
