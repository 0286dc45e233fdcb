#pragma once

#include "core/shader/WEShaderTextureKind.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// What a translation returns: the Metal source of both stages and the reflection the
// scene engine binds data by.
struct WEShaderProgram {
    static constexpr std::string_view vertexFunctionName = "we_vertex";
    static constexpr std::string_view fragmentFunctionName = "we_fragment";
    static constexpr std::int64_t vertexBufferIndex = 0;
    static constexpr std::int64_t uniformBufferIndex = 1;

    // Which stages use a uniform or a texture.
    struct Stages {
        std::int64_t rawValue = 0;

        static constexpr std::int64_t vertexBit = 1;
        static constexpr std::int64_t fragmentBit = 2;
        static constexpr Stages vertex() { return Stages{vertexBit}; }
        static constexpr Stages fragment() { return Stages{fragmentBit}; }

        [[nodiscard]] constexpr bool contains(Stages other) const {
            return (rawValue & other.rawValue) == other.rawValue;
        }
        [[nodiscard]] constexpr Stages united(Stages other) const { return Stages{rawValue | other.rawValue}; }
        [[nodiscard]] constexpr Stages intersected(Stages other) const { return Stages{rawValue & other.rawValue}; }
        [[nodiscard]] constexpr Stages symmetricDifference(Stages other) const {
            return Stages{rawValue ^ other.rawValue};
        }
        constexpr void insert(Stages other) { rawValue |= other.rawValue; }
        constexpr void remove(Stages other) { rawValue &= ~other.rawValue; }
        [[nodiscard]] constexpr bool isEmpty() const { return rawValue == 0; }

        bool operator==(const Stages&) const = default;
    };

    struct Uniform {
        std::string name;
        std::string type;  // Metal type of one element; a Boolean is "uint"
        std::optional<std::int64_t> arrayCount;
        std::int64_t offset = 0;
        std::int64_t size = 0;
        std::int64_t stride = 0;
        std::optional<std::string> annotationJSON;
        Stages stages;

        [[nodiscard]] std::optional<nlohmann::json> annotation() const;
        bool operator==(const Uniform&) const = default;
    };

    struct TextureSlot {
        std::string name;
        std::int64_t index = 0;
        WEShaderTextureKind kind = WEShaderTextureKind::texture2D;
        std::optional<std::string> annotationJSON;
        Stages stages;

        [[nodiscard]] std::optional<nlohmann::json> annotation() const;
        bool operator==(const TextureSlot&) const = default;
    };

    struct Attribute {
        std::string name;
        std::string type;
        std::int64_t index = 0;
        std::string format;
        std::int64_t offset = 0;
        bool operator==(const Attribute&) const = default;
    };

    struct Combo {
        std::string name;  // upper case
        std::int64_t defaultValue = 0;
        bool off = false;  // declared with [COMBO_OFF]
        std::string annotationJSON;

        [[nodiscard]] std::optional<nlohmann::json> annotation() const;
        bool operator==(const Combo&) const = default;
    };

    struct TextureCombo {
        enum class Kind { bound, format };
        std::string sampler;
        std::optional<std::int64_t> index;
        std::string combo;
        Kind kind = Kind::bound;
        bool operator==(const TextureCombo&) const = default;
    };

    std::string msl;
    // The GLSL 4.50 library for a Vulkan device (see WEGLSLEmitter), when it was asked for.
    std::string glsl;
    std::vector<Uniform> uniforms;
    std::int64_t uniformBufferSize = 0;
    std::vector<TextureSlot> textures;
    std::vector<Attribute> attributes;
    std::int64_t vertexStride = 0;
    std::vector<Combo> combos;
    std::vector<TextureCombo> textureCombos;
    std::map<std::string, std::int64_t> defines;

    bool operator==(const WEShaderProgram&) const = default;

    // An annotation as a JSON object: strict JSON first, then JSON5 after dropping the
    // leading zeros of numbers (so a hand-written 07 still reads). Absent when neither
    // gives an object.
    static std::optional<nlohmann::json> readAnnotation(std::string_view text);
    // The text with the leading zeros of numbers outside quoted strings removed.
    static std::string droppingLeadingZeros(std::string_view text);
};

}  // namespace vorlith
