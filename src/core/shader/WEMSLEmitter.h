#pragma once

#include "core/shader/WEParsedStage.h"
#include "core/shader/WEShaderError.h"
#include "core/shader/WEShaderProgram.h"
#include "core/shader/WEShaderType.h"
#include "core/shader/WETypeContext.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vorlith {

// Writes one Metal program for a parsed shader pair, with its reflection: the prelude,
// the interface structures, one structure per stage holding its state and functions, and
// the two entry functions. Made for one translation and used once.
class WEMSLEmitter {
public:
    using Constants = std::map<std::string, std::vector<WEToken>>;

    static constexpr std::int64_t maxUniformBytes = 65536;
    static constexpr std::int64_t maxVaryingVectors = 32;

    WEMSLEmitter(WEParsedStage vertex, WEParsedStage fragment, std::map<std::string, std::string> annotations,
                 Constants vertexConstants, Constants fragmentConstants);

    [[nodiscard]] WEShaderProgram emit();

    // Initializer tokens of the const, non-array, initialized globals: array sizes fold them.
    static Constants constants(const WEParsedStage& stage);
    static const std::set<std::string, std::less<>>& reservedWords();

private:
    // The GLSL back end writes the same interface from what this one collected.
    friend class WEGLSLEmitter;

    struct UniformInfo {
        std::string name;
        WEShaderType type;
        std::optional<std::int64_t> arrayCount;
        std::int64_t offset = 0;
        WEShaderProgram::Stages stages;
    };
    struct SamplerInfo {
        std::string name;
        WEShaderTextureKind kind = WEShaderTextureKind::texture2D;
        std::int64_t index = 0;
        WEShaderProgram::Stages stages;
    };
    struct VaryingInfo {
        std::string name;
        WEShaderType type;
        std::optional<std::int64_t> arrayCount;
        bool fromVertex = false;
    };
    struct Member {
        std::string name;
        WEShaderType type;
    };

    // Uniforms, textures and varyings.
    void collectUniforms();
    void collectSamplers();
    void collectVaryings();
    std::optional<std::int64_t> arrayCount(const std::optional<std::vector<WEToken>>& tokens,
                                           const WEParsedStage& stage, const std::string& what) const;
    std::int64_t layOutUniforms();
    static std::int64_t alignment(const WEShaderType& type);
    static std::int64_t elementSize(const WEShaderType& type) { return alignment(type) * type.columns; }
    static std::string uniformType(const WEShaderType& type);
    std::vector<Member> flattened(const VaryingInfo& info) const;
    std::vector<WEShaderProgram::Attribute> collectAttributes(std::int64_t& stride) const;

    // Stage structures.
    std::string stageStruct(const WEParsedStage& stage, const std::string& structName) const;
    WETypeContext typeContext(const WEParsedStage& stage) const;
    std::string structDefinitions(const WEParsedStage& stage) const;
    static std::string fieldType(const WEParsedStage& stage, const WEParsedStage::StructDefinition& definition,
                                 const WEParsedStage::Field& field, const std::set<std::string>& defined);
    std::string plainMember(const WEParsedStage::Variable& variable, const WEParsedStage& stage) const;
    // The number of elements of an array variable, from its size or its initializer's items.
    std::optional<std::int64_t> variableCount(const WEParsedStage::Variable& variable,
                                              const WEParsedStage& stage) const;
    std::string arraySuffix(const WEParsedStage::Variable& variable, const WEParsedStage& stage) const;

    // Entry and member functions.
    std::pair<std::vector<std::string>, std::vector<std::string>> samplerArguments(std::int64_t bit) const;
    std::string vertexEntry(const std::vector<WEShaderProgram::Attribute>& attributes, bool usesViewport) const;
    std::string fragmentEntry() const;
    static std::string convert(const std::string& expression, const WEShaderType& from, const WEShaderType& to);
    std::string function(const WEParsedStage::Function& fn, const WEParsedStage& stage,
                         const WETypeContext& context) const;

    [[nodiscard]] const Constants& constantsOf(const WEParsedStage& stage) const {
        return stage.stage == WEShaderStage::vertex ? vertexConstants_ : fragmentConstants_;
    }

    WEParsedStage vertex_;
    WEParsedStage fragment_;
    std::map<std::string, std::string> annotations_;
    Constants vertexConstants_;
    Constants fragmentConstants_;
    std::vector<UniformInfo> uniforms_;
    std::vector<SamplerInfo> samplers_;
    std::vector<VaryingInfo> varyings_;
};

}  // namespace vorlith
