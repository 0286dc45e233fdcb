// What the two stages share or pass between them: the uniform block and its layout, the
// texture slots and the varyings.
#include "core/shader/WEConditionParser.h"
#include "core/shader/WELexer.h"
#include "core/shader/WEMSLEmitter.h"
#include "core/shader/WEReservedWords.h"
#include "core/shader/WETextureIndex.h"

#include <algorithm>

namespace vorlith {
namespace {

using Stages = WEShaderProgram::Stages;

Stages stageBit(const WEParsedStage& stage) {
    return stage.stage == WEShaderStage::vertex ? Stages::vertex() : Stages::fragment();
}

// Makes a token that is not in the source, used to put parentheses around a substituted constant.
WEToken punctuator(const char* text) {
    return WEToken{
        .kind = WEToken::Kind::punctuator, .text = text, .space = WEToken::blank, .hide = nullptr, .line = 0};
}

}  // namespace

// Visits the vertex stage first, so uniforms_ holds its uniforms in declaration order, followed by
// those only the fragment stage uses. layOutUniforms() assigns offsets in that order. Unused
// uniforms are skipped before their type is parsed and so cannot cause an error.
void WEMSLEmitter::collectUniforms() {
    for (const WEParsedStage* stage : {&vertex_, &fragment_}) {
        for (const auto& variable : stage->uniforms) {
            if (!stage->usedIdentifiers.contains(variable.name)) continue;
            const auto type = WEShaderType::parse(variable.type);
            if (!type) throw WEShaderError("uniform " + variable.name + " has unsupported type " + variable.type);
            const auto count = arrayCount(variable.arraySize, *stage, "uniform " + variable.name);
            const auto existing = std::find_if(uniforms_.begin(), uniforms_.end(),
                                               [&](const UniformInfo& info) { return info.name == variable.name; });
            if (existing == uniforms_.end()) {
                uniforms_.push_back(UniformInfo{variable.name, *type, count, 0, stageBit(*stage)});
            } else if (existing->type == *type && existing->arrayCount == count) {
                existing->stages.insert(stageBit(*stage));
            } else {
                throw WEShaderError("uniform " + variable.name + " is declared with different types in the two stages");
            }
        }
    }
}

// Merges the samplers of both stages by name, so a texture used in both has one slot, and then
// numbers them.
void WEMSLEmitter::collectSamplers() {
    for (const WEParsedStage* stage : {&vertex_, &fragment_}) {
        for (const auto& variable : stage->samplers) {
            if (!stage->usedIdentifiers.contains(variable.name)) continue;
            const auto kind = parseTextureKind(variable.type);
            if (!kind || variable.arraySize) {
                throw WEShaderError("sampler " + variable.name + " has unsupported type " + variable.type);
            }
            const auto existing = std::find_if(samplers_.begin(), samplers_.end(),
                                               [&](const SamplerInfo& info) { return info.name == variable.name; });
            if (existing == samplers_.end()) {
                samplers_.push_back(SamplerInfo{variable.name, *kind, 0, stageBit(*stage)});
            } else {
                existing->stages.insert(stageBit(*stage));
            }
        }
    }
    // The numbers found in names are gathered in a pass of their own, because a numbered sampler
    // may be declared after an unnumbered one and its slot must already be reserved.
    std::set<std::int64_t> explicitSlots;
    for (const auto& sampler : samplers_) {
        if (const auto slot = textureIndex(sampler.name)) explicitSlots.insert(*slot);
    }
    // Counting starts above the highest named slot and leaves gaps below it unfilled: with only
    // slot 3 named, the first unnumbered sampler gets 4.
    std::int64_t next = explicitSlots.empty() ? 0 : *explicitSlots.rbegin() + 1;
    std::set<std::int64_t> handedOut;
    for (auto& sampler : samplers_) {
        if (const auto slot = textureIndex(sampler.name)) {
            sampler.index = *slot;
        } else {
            while (explicitSlots.contains(next) || handedOut.contains(next)) ++next;
            sampler.index = next;
            handedOut.insert(next);
        }
        // Slots run from 0 to 15. The index serves as both texture and sampler index in the Metal
        // source, and Metal has 16 sampler slots per stage.
        if (sampler.index > 15) throw WEShaderError(textureSlotMessage(sampler.name));
    }
}

// Unlike uniforms and samplers, varyings are kept even when no code uses them, so they all count
// toward the limit in emit(). The vertex stage goes first and its declaration sets the type used
// in the shared structure.
void WEMSLEmitter::collectVaryings() {
    for (const auto& variable : vertex_.varyings) {
        const auto type = WEShaderType::parse(variable.type);
        if (!type || type->scalar == WEShaderType::Scalar::bool_) {
            throw WEShaderError("varying " + variable.name + " has unsupported type " + variable.type);
        }
        const auto count = arrayCount(variable.arraySize, vertex_, "varying " + variable.name);
        if (type->columns >= 2 && count) {
            throw WEShaderError("varying " + variable.name + ": arrays of matrices are not supported");
        }
        const bool known = std::any_of(varyings_.begin(), varyings_.end(),
                                       [&](const VaryingInfo& info) { return info.name == variable.name; });
        if (!known) varyings_.push_back(VaryingInfo{variable.name, *type, count, true});
    }
    for (const auto& variable : fragment_.varyings) {
        const auto type = WEShaderType::parse(variable.type);
        if (!type || type->scalar == WEShaderType::Scalar::bool_) {
            throw WEShaderError("varying " + variable.name + " has unsupported type " + variable.type);
        }
        const auto count = arrayCount(variable.arraySize, fragment_, "varying " + variable.name);
        const auto existing = std::find_if(varyings_.begin(), varyings_.end(),
                                           [&](const VaryingInfo& info) { return info.name == variable.name; });
        // Recorded with fromVertex false, as the vertex shader has no value to pass for it. The
        // matrix array check is needed just for new names: a known matrix has no array count, so
        // an array of that name fails the comparison below.
        if (existing == varyings_.end()) {
            if (type->columns >= 2 && count) {
                throw WEShaderError("varying " + variable.name + ": arrays of matrices are not supported");
            }
            varyings_.push_back(VaryingInfo{variable.name, *type, count, false});
        } else if (existing->arrayCount != count || existing->type.columns != type->columns) {
            throw WEShaderError("varying " + variable.name + " has different types in the two stages");
        }
    }
}

// Folds an array size to a number by replacing constants with their initializers and evaluating
// the result with the condition parser. No size at all gives nullopt, meaning the variable is not
// an array; a size that cannot be evaluated throws.
std::optional<std::int64_t> WEMSLEmitter::arrayCount(const std::optional<std::vector<WEToken>>& tokens,
                                                     const WEParsedStage& stage, const std::string& what) const {
    if (!tokens) return std::nullopt;
    const Constants& constants = constantsOf(stage);
    std::vector<WEToken> expression;
    for (const auto& token : *tokens) {
        if (token.isIdentifier()) {
            if (const auto constant = constants.find(token.text); constant != constants.end()) {
                // The parentheses keep the initializer together: with N as 2 + 2, the size N * 2
                // must become (2 + 2) * 2 = 8 and not 2 + 2 * 2 = 6.
                expression.push_back(punctuator("("));
                for (const auto& inner : constant->second) {
                    // Type names are dropped, here and in the size itself, which turns a
                    // conversion such as int(4) into the plain expression (4).
                    if (inner.isIdentifier() && WEShaderType::parse(inner.text)) continue;
                    expression.push_back(inner);
                }
                expression.push_back(punctuator(")"));
                continue;
            }
            if (WEShaderType::parse(token.text)) continue;
        }
        expression.push_back(token);
    }
    std::optional<std::int64_t> value;
    try {
        WEConditionParser parser(expression, 64);
        const std::int64_t result = parser.parseExpression(0);
        // Tokens left over after a complete expression mean the size was not fully understood, so
        // no value is set and the check below throws.
        if (parser.atEnd()) value = result;
    } catch (const WEShaderError&) {
        value.reset();
    }
    if (!value || *value < 1 || *value > 65536) {
        throw WEShaderError(what + ": unsupported array size " + WELexer::join(*tokens));
    }
    return value;
}

// A vector of three is aligned like one of four: 16 bytes for a vec3, 8 for a half3. For a matrix
// this is the size of one column, so elementSize() gives a mat3 3 * 16 = 48 bytes.
std::int64_t WEMSLEmitter::alignment(const WEShaderType& type) {
    const std::int64_t component = type.scalar == WEShaderType::Scalar::half ? 2 : 4;
    return component * (type.rows == 3 ? 4 : type.rows);
}

// A bool is one byte in Metal, while alignment() counts four for it. Writing it as uint makes the
// structure match the computed offsets.
std::string WEMSLEmitter::uniformType(const WEShaderType& type) {
    WEShaderType written = type;
    if (written.scalar == WEShaderType::Scalar::bool_) written.scalar = WEShaderType::Scalar::uint;
    return written.msl();
}

// Follows the rules Metal applies to structures, so the reported offsets match the fields of
// WEUniforms.
std::int64_t WEMSLEmitter::layOutUniforms() {
    std::int64_t offset = 0;
    std::int64_t largest = 4;
    for (auto& uniform : uniforms_) {
        const std::int64_t align = alignment(uniform.type);
        // Rounds up to the next multiple of the alignment: a vec3 after a single float goes to (4
        // + 15) / 16 * 16 = 16.
        uniform.offset = (offset + align - 1) / align * align;
        offset = uniform.offset + elementSize(uniform.type) * uniform.arrayCount.value_or(1);
        largest = std::max(largest, align);
    }
    // The block is padded to its strictest alignment, and to no less than 4 bytes.
    return (offset + largest - 1) / largest * largest;
}

// Splits a varying into members that can cross between stages: a two-element array v becomes v_0
// and v_1, a mat3 m becomes m_c0 to m_c2. The entry functions copy values under these same names,
// so the suffixes must stay in step with them.
std::vector<WEMSLEmitter::Member> WEMSLEmitter::flattened(const VaryingInfo& info) const {
    const std::string name = weMetalName(info.name);
    std::vector<Member> members;
    if (info.arrayCount) {
        for (std::int64_t index = 0; index < *info.arrayCount; ++index) {
            members.push_back(Member{name + "_" + std::to_string(index), info.type});
        }
    } else if (info.type.columns >= 2) {
        for (std::int64_t index = 0; index < info.type.columns; ++index) {
            members.push_back(
                Member{name + "_c" + std::to_string(index), WEShaderType{info.type.scalar, 1, info.type.rows}});
        }
    } else {
        members.push_back(Member{name, info.type});
    }
    return members;
}

}  // namespace vorlith
