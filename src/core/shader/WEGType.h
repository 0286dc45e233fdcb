/*
 * Describes an expression's type as a tagged value: kind says which of the other fields count, and
 * the rest keep their defaults and mean nothing. The make functions set the tag together with its
 * fields, which keeps the two in step, and equality looks only at the fields the tag selects.
 * Arrays nest by pointing at the type of their element.
 */
#pragma once

#include "core/shader/WEShaderTextureKind.h"
#include "core/shader/WEShaderType.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vorlith {

// The type of a body expression as the body emitter sees it. Typing is best effort, so
// wherever a type appears it is optional: absent means not known.
struct WEGType {
    // A new case also needs its branch in operator==; without one, two equal values would fall
    // through to false.
    enum class Case { numeric, sampler, structure, array, void_ };

    Case kind = Case::void_;
    WEShaderType numeric;                                          // numeric
    WEShaderTextureKind sampler = WEShaderTextureKind::texture2D;  // sampler
    std::string structure;                                         // structure
    // A pointer because a struct cannot hold itself by value. Copies of an array type share the
    // element, which const keeps from changing under them. Null for the other kinds.
    std::shared_ptr<const WEGType> element;                        // array
    std::optional<std::int64_t> count;                             // array; absent: size not known

    static WEGType makeNumeric(WEShaderType type) {
        WEGType made;
        made.kind = Case::numeric;
        made.numeric = type;
        return made;
    }
    static WEGType makeNumeric(WEShaderType::Scalar scalar, std::int64_t columns, std::int64_t rows) {
        return makeNumeric(WEShaderType{scalar, columns, rows});
    }
    static WEGType makeSampler(WEShaderTextureKind textureKind) {
        WEGType made;
        made.kind = Case::sampler;
        made.sampler = textureKind;
        return made;
    }
    static WEGType makeStructure(std::string name) {
        WEGType made;
        made.kind = Case::structure;
        made.structure = std::move(name);
        return made;
    }
    static WEGType makeArray(WEGType elementType, std::optional<std::int64_t> elementCount) {
        WEGType made;
        made.kind = Case::array;
        made.element = std::make_shared<const WEGType>(std::move(elementType));
        made.count = elementCount;
        return made;
    }
    static WEGType makeVoid() { return WEGType{}; }

    [[nodiscard]] bool isNumeric() const { return kind == Case::numeric; }
    // Anything of a single column, scalars and vectors included, is not a matrix.
    [[nodiscard]] bool isMatrix() const { return kind == Case::numeric && numeric.columns >= 2; }

    friend bool operator==(const WEGType& left, const WEGType& right) {
        if (left.kind != right.kind) return false;
        switch (left.kind) {
            case Case::numeric: return left.numeric == right.numeric;
            case Case::sampler: return left.sampler == right.sampler;
            case Case::structure: return left.structure == right.structure;
            // Compares the element types recursively and relies on makeArray having set both
            // pointers. Two unknown sizes count as equal, but an unknown size differs from a known
            // one such as 4.
            case Case::array: return *left.element == *right.element && left.count == right.count;
            case Case::void_: return true;
        }
        return false;
    }
};

// A numeric type if the optional type is one.
inline const WEShaderType* numericOf(const std::optional<WEGType>& type) {
    // The pointer leads into the argument, so the optional must outlive its use; do not keep the
    // result of a call on a temporary.
    return type && type->kind == WEGType::Case::numeric ? &type->numeric : nullptr;
}

}  // namespace vorlith
