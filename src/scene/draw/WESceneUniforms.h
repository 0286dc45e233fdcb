#pragma once

#include "core/shader/WEShaderProgram.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// One draw's uniform block, written value by value with the conversions its scalar types
// need. Offsets, sizes and strides come from the translator's reflection; the writer must
// address components exactly as the translator laid them out: a column takes the room of
// its rows (a 3-row column that of 4), an element takes columns × column size.
struct WESceneUniforms {
    struct Shape {
        // Keywords cannot be case names: float_ and int_ stand for float and int.
        enum class Scalar { float_, half, int_, uint };

        Scalar scalar = Scalar::float_;
        std::int64_t columns = 1;
        std::int64_t rows = 1;

        // "float", "float3", "float4x3", "half4", "int", "uint2"...; none for Booleans,
        // textures, structures and sizes outside 1 to 4.
        static std::optional<Shape> parse(std::string_view type);
        std::int64_t scalarBytes() const { return scalar == Scalar::half ? 2 : 4; }
        std::int64_t columnBytes() const { return (rows == 3 ? 4 : rows) * scalarBytes(); }
        friend bool operator==(const Shape&, const Shape&) = default;
    };

    struct Slot {
        std::int64_t offset = 0;
        Shape shape;
        std::int64_t elements = 1;
        std::int64_t stride = 0;
        friend bool operator==(const Slot&, const Slot&) = default;
    };

    struct AudioSlot {
        Slot slot;
        std::int64_t bands = 0;  // position of the name in audioNames
        friend bool operator==(const AudioSlot&, const AudioSlot&) = default;
    };

    // Where a program's uniforms lie; built once per program, immutable afterwards. The
    // uniforms the engine feeds every frame are looked up here once so that frames write
    // them without map look-ups.
    struct Layout {
        static const std::array<std::string, 6>& audioNames();

        std::int64_t size = 0;
        std::map<std::string, WEShaderProgram::Uniform> uniforms;
        std::map<std::string, Slot> slots;
        std::optional<Slot> time, frametime, pointer, pointerLast, pointerState, parallax, translation, rotation;
        std::vector<AudioSlot> audio;
        std::optional<Slot> modelViewProjection, modelViewProjectionInverse, viewProjection, altViewProjection, model,
            modelInverse, normal, altModel, altModelInverse, altNormal, modelView, effectModel,
            effectModelViewProjection, effectModelViewProjectionInverse, effectTextureProjection,
            effectTextureProjectionInverse, layerModel, color4, color, alpha, userAlpha, brightness;

        Layout() = default;
        explicit Layout(const WEShaderProgram& program);
        // An absent program has an empty layout.
        explicit Layout(const WEShaderProgram* program);
    };

    // Column-major matrices, as the GPU reads them.
    using Matrix4 = std::array<float, 16>;
    // Three columns of four lanes each; the fourth lane of a column carries no value.
    using Matrix3 = std::array<std::array<float, 4>, 3>;
    using Vector4 = std::array<float, 4>;

    std::vector<std::uint8_t> bytes;
    std::shared_ptr<const Layout> layout;

    WESceneUniforms() = default;
    // A zero-filled block of the layout's size.
    explicit WESceneUniforms(std::shared_ptr<const Layout> layout);

    // Each write returns true exactly when a byte changed, which is how the engine knows a
    // draw's uniforms need uploading. Unknown names and absent slots write nothing.
    bool set(const std::string& name, std::span<const float> values);
    bool set(const std::string& name, std::initializer_list<float> values) {
        return set(name, std::span<const float>(values.begin(), values.size()));
    }
    bool set(const std::optional<Slot>& slot, const Matrix4& matrix);
    bool set(const std::optional<Slot>& slot, const Matrix3& matrix);
    // The first `count` lanes; a count of 1 fills the slot's element.
    bool set(const std::optional<Slot>& slot, const Vector4& value, int count);
    bool set(const std::optional<Slot>& slot, std::span<const float> values) {
        return slot ? write(*slot, values, true) : false;
    }

    // The bytes a float becomes in a slot of that scalar: half truncates, int and uint
    // saturate and read NaN as 0.
    static std::uint16_t halfBits(float value);
    static std::int32_t intValue(float value);
    static std::uint32_t uintValue(float value);

private:
    bool write(const Slot& slot, std::span<const float> values, bool fills);
};

}  // namespace vorlith
