/*
 * Turns a program's reflected uniforms into a table of slots and writes floats into a byte block
 * at the places those slots name. A layout parses each uniform's type into a shape, keeps a slot
 * for those it can write and looks up the built-in names once. A block is sized from its layout
 * and holds it by shared pointer. The set overloads all end in one write routine, which converts
 * each float to the slot's scalar type, stops at the block's end and reports whether a byte
 * changed.
 */
#include "scene/draw/WESceneUniforms.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace vorlith {
namespace {

// The whole text must be a number: from_chars stops at the first foreign character, so the end
// check turns "3x2" into none.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Clamped to ±2^32 first, so that the truncation to an integer cannot overflow.
double clampedTruncated(float value) {
    // Clamp lets NaN through, so callers must deal with NaN first.
    const double clamped = std::clamp(static_cast<double>(value), -4294967296.0, 4294967296.0);
    return std::trunc(clamped);
}

}  // namespace

std::optional<WESceneUniforms::Shape> WESceneUniforms::Shape::parse(std::string_view type) {
    using Scalar = Shape::Scalar;
    static constexpr std::pair<std::string_view, Scalar> prefixes[] = {
        {"float", Scalar::float_}, {"half", Scalar::half}, {"uint", Scalar::uint}, {"int", Scalar::int_}};
    Shape shape;
    bool found = false;
    for (const auto& [prefix, scalar] : prefixes) {
        if (type.starts_with(prefix)) {
            shape.scalar = scalar;
            type.remove_prefix(prefix.size());
            found = true;
            break;
        }
    }
    if (!found) return std::nullopt;
    // A bare "float" skips this and keeps the 1 by 1 default.
    if (!type.empty()) {
        const auto x = type.find('x');
        // A lone number is the row count of one column: "float3" is 1 by 3, while "float4x3" is 4
        // columns of 3 rows.
        std::optional<std::int64_t> columns = 1, rows;
        if (x != std::string_view::npos) {
            columns = parseInteger(type.substr(0, x));
            rows = parseInteger(type.substr(x + 1));
        } else {
            rows = parseInteger(type);
        }
        if (!columns || !rows) return std::nullopt;
        shape.columns = *columns;
        shape.rows = *rows;
    }
    // Also refuses "float0" and "float-1", whose numbers parse well enough.
    if (shape.columns < 1 || shape.columns > 4 || shape.rows < 1 || shape.rows > 4) return std::nullopt;
    return shape;
}

// The order matters: an audio slot's bands value is an index into this array.
const std::array<std::string, 6>& WESceneUniforms::Layout::audioNames() {
    static const std::array<std::string, 6> names = [] {
        std::array<std::string, 6> made;
        const char* suffixes[] = {"64Left", "64Right", "32Left", "32Right", "16Left", "16Right"};
        for (std::size_t i = 0; i < made.size(); ++i) made[i] = std::string("g_AudioSpectrum") + suffixes[i];
        return made;
    }();
    return names;
}

WESceneUniforms::Layout::Layout(const WEShaderProgram* program) : Layout(program ? Layout(*program) : Layout()) {}

WESceneUniforms::Layout::Layout(const WEShaderProgram& program) : size(program.uniformBufferSize) {
    // emplace keeps the first entry when a name occurs twice.
    for (const auto& uniform : program.uniforms) uniforms.emplace(uniform.name, uniform);
    // Goes over the map, not the program's list, so that a slot comes from the same entry as its
    // uniform. A type without a shape stays in uniforms but gets no slot.
    for (const auto& [name, uniform] : uniforms) {
        if (const auto shape = Shape::parse(uniform.type)) {
            slots.emplace(name, Slot{uniform.offset, *shape, uniform.arrayCount.value_or(1), uniform.stride});
        }
    }
    // Returns a copy of the slot, so the fields do not point into the map and a copied layout
    // stands on its own.
    const auto find = [&](const char* name) -> std::optional<Slot> {
        const auto found = slots.find(name);
        if (found == slots.end()) return std::nullopt;
        return found->second;
    };
    time = find("g_Time");
    frametime = find("g_Frametime");
    pointer = find("g_PointerPosition");
    pointerLast = find("g_PointerPositionLast");
    pointerState = find("g_PointerState");
    parallax = find("g_ParallaxPosition");
    translation = find("g_Texture0Translation");
    rotation = find("g_Texture0Rotation");
    modelViewProjection = find("g_ModelViewProjectionMatrix");
    modelViewProjectionInverse = find("g_ModelViewProjectionMatrixInverse");
    viewProjection = find("g_ViewProjectionMatrix");
    altViewProjection = find("g_AltViewProjectionMatrix");
    model = find("g_ModelMatrix");
    modelInverse = find("g_ModelMatrixInverse");
    normal = find("g_NormalModelMatrix");
    altModel = find("g_AltModelMatrix");
    altModelInverse = find("g_AltModelMatrixInverse");
    altNormal = find("g_AltNormalModelMatrix");
    modelView = find("g_ModelViewMatrix");
    effectModel = find("g_EffectModelMatrix");
    effectModelViewProjection = find("g_EffectModelViewProjectionMatrix");
    effectModelViewProjectionInverse = find("g_EffectModelViewProjectionMatrixInverse");
    effectTextureProjection = find("g_EffectTextureProjectionMatrix");
    effectTextureProjectionInverse = find("g_EffectTextureProjectionMatrixInverse");
    layerModel = find("g_LayerModelMatrix");
    color4 = find("g_Color4");
    color = find("g_Color");
    alpha = find("g_Alpha");
    userAlpha = find("g_UserAlpha");
    brightness = find("g_Brightness");
    const auto& names = audioNames();
    // Absent spectra are skipped, so an entry's place in audio says nothing about which one it is;
    // bands does.
    for (std::size_t bands = 0; bands < names.size(); ++bands) {
        if (const auto slot = find(names[bands].c_str())) audio.push_back({*slot, static_cast<std::int64_t>(bands)});
    }
}

WESceneUniforms::WESceneUniforms(std::shared_ptr<const Layout> layoutIn) : layout(std::move(layoutIn)) {
    // Uses the member because layoutIn has been moved from. A negative size gives an empty block.
    if (layout) bytes.assign(static_cast<std::size_t>(std::max<std::int64_t>(0, layout->size)), 0);
}

std::uint16_t WESceneUniforms::halfBits(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
    const std::uint32_t exponent = (bits >> 23) & 0xFF;
    const std::uint32_t mantissa = bits & 0x7FFFFF;
    // Every NaN becomes 0x7E00 or, with the sign, 0xFE00, whatever its payload was.
    if (exponent == 255) return static_cast<std::uint16_t>(sign | 0x7C00 | (mantissa != 0 ? 0x0200 : 0));
    // 143 stands for 2^16, the first power beyond the half range. 65520 has exponent 142 and is
    // cut to 0x7BFF by the next case instead.
    if (exponent >= 143) return static_cast<std::uint16_t>(sign | 0x7C00);
    // The exponent biases are 127 and 15, hence 112. For 0.5 the exponent is 126, which gives 14
    // << 10 = 0x3800.
    if (exponent >= 113) return static_cast<std::uint16_t>(sign | ((exponent - 112) << 10) | (mantissa >> 13));
    // Below 2^-14 the half is subnormal, so the implicit leading bit is put back and shifted
    // along. For 2^-24 the exponent is 103 and 0x800000 >> 23 gives 1.
    if (exponent >= 102) return static_cast<std::uint16_t>(sign | ((mantissa | 0x800000) >> (126 - exponent)));
    return sign;
}

std::int32_t WESceneUniforms::intValue(float value) {
    if (std::isnan(value)) return 0;
    // The bounds are doubles because 2147483647 has no exact float.
    return static_cast<std::int32_t>(std::clamp(clampedTruncated(value), -2147483648.0, 2147483647.0));
}

std::uint32_t WESceneUniforms::uintValue(float value) {
    if (std::isnan(value)) return 0;
    return static_cast<std::uint32_t>(std::clamp(clampedTruncated(value), 0.0, 4294967295.0));
}

// Walks elements, then columns, then rows, with k counting the components written. Too few values
// leave the rest of the slot as it was; surplus ones are ignored.
bool WESceneUniforms::write(const Slot& slot, std::span<const float> values, bool fills) {
    const Shape& shape = slot.shape;
    const std::int64_t perElement = shape.columns * shape.rows;
    // Length is then one element, so {2} on an array of float4 writes four lanes and leaves the
    // later elements alone.
    const bool filling = fills && values.size() == 1 && perElement > 1;
    const std::int64_t length = filling ? perElement : static_cast<std::int64_t>(values.size());
    if (length == 0) return false;
    const std::int64_t scalarBytes = shape.scalarBytes();
    const std::int64_t columnBytes = shape.columnBytes();
    const auto blockSize = static_cast<std::int64_t>(bytes.size());
    bool changed = false;
    std::int64_t k = 0;
    for (std::int64_t e = 0; e < slot.elements; ++e) {
        for (std::int64_t c = 0; c < shape.columns; ++c) {
            for (std::int64_t r = 0; r < shape.rows; ++r) {
                if (k >= length) return changed;
                // In a float4x3, column 3, row 2 lies at 3 * 16 + 2 * 4 = 56; the padding lane at
                // 12 is never addressed.
                const std::int64_t position = slot.offset + e * slot.stride + c * columnBytes + r * scalarBytes;
                // Components already written stay and still count as a change.
                if (position < 0 || position + scalarBytes > blockSize) return changed;
                const float v = values[static_cast<std::size_t>(filling ? 0 : k)];
                std::uint8_t scalar[4];
                switch (shape.scalar) {
                    case Shape::Scalar::float_: std::memcpy(scalar, &v, 4); break;
                    case Shape::Scalar::half: {
                        const std::uint16_t half = halfBits(v);
                        std::memcpy(scalar, &half, 2);
                        break;
                    }
                    case Shape::Scalar::int_: {
                        const std::int32_t integer = intValue(v);
                        std::memcpy(scalar, &integer, 4);
                        break;
                    }
                    case Shape::Scalar::uint: {
                        const std::uint32_t integer = uintValue(v);
                        std::memcpy(scalar, &integer, 4);
                        break;
                    }
                }
                std::uint8_t* target = bytes.data() + position;
                // Compares bytes, not floats: a NaN with equal bits is unchanged, while 0 and -0
                // differ.
                if (std::memcmp(target, scalar, static_cast<std::size_t>(scalarBytes)) != 0) {
                    std::memcpy(target, scalar, static_cast<std::size_t>(scalarBytes));
                    changed = true;
                }
                ++k;
            }
        }
    }
    return changed;
}

bool WESceneUniforms::set(const std::string& name, std::span<const float> values) {
    if (!layout) return false;
    const auto found = layout->slots.find(name);
    if (found == layout->slots.end()) return false;
    return write(found->second, values, true);
}

bool WESceneUniforms::set(const std::optional<Slot>& slot, const Matrix4& matrix) {
    return slot ? write(*slot, matrix, false) : false;
}

bool WESceneUniforms::set(const std::optional<Slot>& slot, const Matrix3& matrix) {
    if (!slot) return false;
    // Drops each fourth lane, because write adds the column padding itself. For a float3x3,
    // packed[3] lands at byte 16.
    std::array<float, 9> packed{};
    for (std::size_t c = 0; c < 3; ++c) {
        for (std::size_t r = 0; r < 3; ++r) packed[c * 3 + r] = matrix[c][r];
    }
    return write(*slot, packed, false);
}

bool WESceneUniforms::set(const std::optional<Slot>& slot, const Vector4& value, int count) {
    if (!slot) return false;
    // A count of 0 gives an empty span, which writes nothing and returns false.
    const auto lanes = static_cast<std::size_t>(std::clamp(count, 0, 4));
    return write(*slot, std::span<const float>(value.data(), lanes), true);
}

}  // namespace vorlith
