/*
 * Resolves a type name by trying numeric types, texture kinds, this context's structures and void
 * in turn. The first match wins, so a structure sharing a numeric type's name is not reached.
 */
#include "core/shader/WETypeContext.h"

namespace vorlith {

std::optional<WEGType> WETypeContext::type(const std::string& name,
                                           std::optional<std::optional<std::int64_t>> arrayCount) const {
    std::optional<WEGType> found;
    if (const auto numeric = WEShaderType::parse(name)) {
        found = WEGType::makeNumeric(*numeric);
    } else if (const auto textureKind = parseTextureKind(name)) {
        found = WEGType::makeSampler(*textureKind);
    } else if (structs.contains(name)) {
        found = WEGType::makeStructure(name);
    } else if (name == "void") {
        found = WEGType::makeVoid();
    }
    // An unknown name gives nothing, even when an array was asked for.
    if (!found) return std::nullopt;
    if (arrayCount) return WEGType::makeArray(*found, *arrayCount);
    return found;
}

}  // namespace vorlith
