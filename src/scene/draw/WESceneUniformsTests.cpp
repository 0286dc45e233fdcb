/*
 * Checks the uniform layout and its byte writer in two ways. The plain tests describe a program by
 * hand, write through the public set calls and read the block back at known byte offsets. The
 * parameterised test translates shader fixtures, writes a run of values to each uniform and lets
 * the compiled program copy them out again. Both rest on the writer reporting a change exactly
 * when bytes differ.
 */
#include "scene/draw/WESceneUniforms.h"

#include "core/shader/WEReservedWords.h"
#include "core/shader/WEShaderTestFixtures.h"
#include "core/shader/WEShaderTranslator.h"
#include "testing/MetalCompileCheck.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace vorlith {
namespace {

using Shape = WESceneUniforms::Shape;
using Scalar = Shape::Scalar;

// Size is derived as stride times element count, so an array count of 0 gives a size of 0, and a
// uniform that is no array counts as one element.
WEShaderProgram::Uniform uniformOf(std::string name, std::string type, std::int64_t offset, std::int64_t stride,
                                   std::optional<std::int64_t> arrayCount = std::nullopt) {
    WEShaderProgram::Uniform uniform;
    uniform.name = std::move(name);
    uniform.type = std::move(type);
    uniform.offset = offset;
    uniform.stride = stride;
    uniform.arrayCount = arrayCount;
    uniform.size = stride * arrayCount.value_or(1);
    return uniform;
}

// One block with a uniform of the given type at offset 0 and a writer over it.
WESceneUniforms blockWith(const std::string& type, std::int64_t stride, std::int64_t size,
                          std::optional<std::int64_t> arrayCount = std::nullopt) {
    // The size is independent of the type, so a test can ask for a block too small for its
    // uniform.
    WEShaderProgram program;
    program.uniforms = {uniformOf("u", type, 0, stride, arrayCount)};
    program.uniformBufferSize = size;
    return WESceneUniforms(std::make_shared<const WESceneUniforms::Layout>(program));
}

// Copies the bytes out rather than casting the pointer, since an offset need not suit T's
// alignment. The caller must keep offset + sizeof(T) inside the block.
template <typename T>
T readAt(const WESceneUniforms& uniforms, std::size_t offset) {
    T value{};
    std::memcpy(&value, uniforms.bytes.data() + offset, sizeof(T));
    return value;
}

TEST(WESceneUniforms, ParsesShapes) {
    struct Case {
        const char* type;
        std::optional<Shape> shape;
    };
    // The refusals come from different steps: "bool" matches no prefix, "floatx4" lacks columns,
    // "float4x" lacks rows, and "float5", "float0" and "float-1" are numbers outside 1 to 4.
    const std::vector<Case> cases = {
        {"float", Shape{Scalar::float_, 1, 1}},
        {"float3", Shape{Scalar::float_, 1, 3}},
        {"float3x4", Shape{Scalar::float_, 3, 4}},
        {"float4x3", Shape{Scalar::float_, 4, 3}},
        {"half4", Shape{Scalar::half, 1, 4}},
        {"uint", Shape{Scalar::uint, 1, 1}},
        {"uint2", Shape{Scalar::uint, 1, 2}},
        {"int4", Shape{Scalar::int_, 1, 4}},
        {"bool", std::nullopt},
        {"float5", std::nullopt},
        {"float0", std::nullopt},
        {"floatx4", std::nullopt},
        {"float4x", std::nullopt},
        {"texture2d<float>", std::nullopt},
        {"MyStruct", std::nullopt},
        {"float-1", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(Shape::parse(c.type), c.shape) << c.type;
    // Three rows take the room of four: 4 * 4 bytes for float, 4 * 2 for half.
    EXPECT_EQ(Shape::parse("float4x3")->columnBytes(), 16);
    EXPECT_EQ(Shape::parse("half3")->columnBytes(), 8);
}

TEST(WESceneUniforms, BuildsTheLayoutOnceWithBuiltInsAndAudio) {
    WEShaderProgram program;
    // The 32Right spectrum is listed before 64Left, so the audio checks below can tell the order
    // of names from the order of the program.
    program.uniforms = {
        uniformOf("g_Time", "float", 0, 4),
        uniformOf("g_Time", "float4", 16, 16),  // a second entry of one name loses
        uniformOf("g_AudioSpectrum32Right", "float", 32, 4, 32),
        uniformOf("g_AudioSpectrum64Left", "float", 160, 4, 64),
        uniformOf("g_Flag", "bool", 416, 4),
        uniformOf("g_ModelViewProjectionMatrix", "float4x4", 432, 64),
        uniformOf("g_Empty", "float4", 496, 16, 0),
    };
    program.uniformBufferSize = 512;
    const WESceneUniforms::Layout layout(program);
    EXPECT_EQ(layout.size, 512);
    // The uniform and its slot must both come from the first g_Time entry; a slot from the second
    // would have offset 16 and four rows.
    EXPECT_EQ(layout.uniforms.at("g_Time").type, "float");
    ASSERT_TRUE(layout.time);
    EXPECT_EQ(layout.time->offset, 0);
    EXPECT_EQ(layout.slots.at("g_Time").shape, (Shape{Scalar::float_, 1, 1}));
    EXPECT_TRUE(layout.uniforms.contains("g_Flag"));
    // No shape means no slot, though the uniform itself stays listed.
    EXPECT_FALSE(layout.slots.contains("g_Flag"));
    ASSERT_TRUE(layout.modelViewProjection);
    EXPECT_EQ(layout.modelViewProjection->offset, 432);
    EXPECT_FALSE(layout.frametime);
    ASSERT_EQ(layout.audio.size(), 2U);
    EXPECT_EQ(layout.audio[0].bands, 0);  // audioNames order, not the program's
    EXPECT_EQ(layout.audio[0].slot.elements, 64);
    EXPECT_EQ(layout.audio[1].bands, 3);
    EXPECT_EQ(WESceneUniforms::Layout::audioNames()[5], "g_AudioSpectrum16Right");

    WESceneUniforms uniforms(std::make_shared<const WESceneUniforms::Layout>(layout));
    EXPECT_EQ(uniforms.bytes.size(), 512U);
    // Three different reasons to write nothing: a uniform without a slot, an unknown name, and a
    // slot with zero elements, whose loop never runs.
    EXPECT_FALSE(uniforms.set("g_Flag", {1}));
    EXPECT_FALSE(uniforms.set("g_Missing", {1}));
    EXPECT_FALSE(uniforms.set("g_Empty", {1}));

    const WESceneUniforms::Layout empty(WEShaderProgram{});
    EXPECT_EQ(empty.size, 0);
    EXPECT_TRUE(empty.slots.empty());
    EXPECT_TRUE(empty.audio.empty());
    WESceneUniforms none(std::make_shared<const WESceneUniforms::Layout>(empty));
    EXPECT_FALSE(none.set("g_Time", {1}));
    EXPECT_FALSE(none.set(std::nullopt, WESceneUniforms::Vector4{1, 2, 3, 4}, 4));
    // The null pointer picks the constructor that falls back to a default layout.
    EXPECT_FALSE(WESceneUniforms::Layout(nullptr).time);
}

TEST(WESceneUniforms, WritesFillsAndStops) {
    // One value fills an element of a float4; on an array only element 0.
    auto vector = blockWith("float4", 16, 16);
    EXPECT_TRUE(vector.set("u", {2}));
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(readAt<float>(vector, i * 4), 2);
    EXPECT_FALSE(vector.set("u", {2}));  // unchanged bytes
    // Only the last lane differs, which is enough for a change.
    EXPECT_TRUE(vector.set("u", {2, 2, 2, 3}));

    auto array = blockWith("float4", 16, 48, 3);
    EXPECT_TRUE(array.set("u", {5}));
    // Byte 12 is the last lane of element 0 and byte 16 the first lane of element 1.
    EXPECT_EQ(readAt<float>(array, 12), 5);
    EXPECT_EQ(readAt<float>(array, 16), 0);

    // Values go on into later elements; extra values are ignored.
    auto pairs = blockWith("float2", 8, 16, 2);
    EXPECT_TRUE(pairs.set("u", {1, 2, 3, 4, 5, 6}));
    // Byte 12 is element 1, row 1, the fourth component; 5 and 6 find no room in the slot.
    EXPECT_EQ(readAt<float>(pairs, 12), 4);
    EXPECT_EQ(pairs.bytes.size(), 16U);

    // A float4x3 has 4 columns of 3 rows, each column 16 bytes.
    auto matrix = blockWith("float4x3", 64, 64);
    std::vector<float> twelve(12);
    // Component k holds k + 1, so a value read back tells which component landed there.
    for (std::size_t i = 0; i < twelve.size(); ++i) twelve[i] = static_cast<float>(i + 1);
    EXPECT_TRUE(matrix.set("u", twelve));
    EXPECT_EQ(readAt<float>(matrix, 16), 4);   // column 1, row 0
    EXPECT_EQ(readAt<float>(matrix, 12), 0);   // padding lane of column 0
    EXPECT_EQ(readAt<float>(matrix, 56), 12);  // column 3, row 2

    // A float3x3 from a matrix: nine floats, fourth lanes untouched.
    auto three = blockWith("float3x3", 48, 48);
    // The pattern shows up bytes that were never written, which the zeros of a new block could
    // not.
    std::memset(three.bytes.data(), 0xEE, three.bytes.size());
    // Were the 99s packed along with the rest, the first would land at byte 16, where 4 is
    // expected.
    const WESceneUniforms::Matrix3 m = {{{1, 2, 3, 99}, {4, 5, 6, 99}, {7, 8, 9, 99}}};
    EXPECT_TRUE(three.set(three.layout->slots.at("u"), m));
    EXPECT_EQ(readAt<float>(three, 0), 1);
    EXPECT_EQ(readAt<float>(three, 16), 4);
    EXPECT_EQ(readAt<float>(three, 40), 9);
    EXPECT_EQ(readAt<std::uint32_t>(three, 12), 0xEEEEEEEEU);

    // A float3 from four lanes with count 3 writes 12 bytes.
    auto lanes = blockWith("float3", 16, 16);
    std::memset(lanes.bytes.data(), 0xEE, lanes.bytes.size());
    EXPECT_TRUE(lanes.set(lanes.layout->slots.at("u"), WESceneUniforms::Vector4{1, 2, 3, 4}, 3));
    EXPECT_EQ(readAt<float>(lanes, 8), 3);
    EXPECT_EQ(readAt<std::uint32_t>(lanes, 12), 0xEEEEEEEEU);
    // A count of 1 fills all three rows, so byte 4, the second row, holds 7 and not the 0 of lane
    // 1.
    EXPECT_TRUE(lanes.set(lanes.layout->slots.at("u"), WESceneUniforms::Vector4{7, 0, 0, 0}, 1));
    EXPECT_EQ(readAt<float>(lanes, 4), 7);

    // A 4x4 matrix is written column by column.
    auto four = blockWith("float4x4", 64, 64);
    WESceneUniforms::Matrix4 identity{};
    identity[0] = identity[5] = identity[10] = identity[15] = 1;
    EXPECT_TRUE(four.set(four.layout->slots.at("u"), identity));
    // identity[5] is column 1, row 1: 16 + 4 = 20.
    EXPECT_EQ(readAt<float>(four, 20), 1);
    EXPECT_EQ(readAt<float>(four, 4), 0);

    // A slot that runs past the block writes only what fits.
    auto cut = blockWith("float4", 16, 8);
    // The third float would end at byte 12 of an 8-byte block, so writing stops after two and
    // still reports the change.
    EXPECT_TRUE(cut.set("u", {1, 2, 3, 4}));
    EXPECT_EQ(readAt<float>(cut, 4), 2);
    EXPECT_FALSE(cut.set("u", std::span<const float>()));
}

TEST(WESceneUniforms, ConvertsToHalfIntAndUint) {
    struct HalfCase {
        float value;
        std::uint16_t bits;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // 65520 lies between the largest finite half, 65504, and 65536, and is cut down to the former.
    // 1.000732421875 is 1 + 0.75/1024 and is cut to 1. 6.0e-8 lies just above 2^-24, the smallest
    // subnormal half, and 2^-14 is the smallest normal one.
    const std::vector<HalfCase> halves = {
        {65520.0f, 0x7BFF}, {65536.0f, 0x7C00}, {1.000732421875f, 0x3C00}, {nan, 0x7E00},
        {-nan, 0xFE00},     {infinity, 0x7C00}, {-2.0f, 0xC000},           {0.5f, 0x3800},
        {6.0e-8f, 0x0001},  {1.0e-9f, 0x0000},  {-0.0f, 0x8000},           {std::ldexp(1.0f, -14), 0x0400},
    };
    for (const HalfCase& c : halves) EXPECT_EQ(WESceneUniforms::halfBits(c.value), c.bits) << c.value;

    struct IntCase {
        float value;
        std::int32_t signedValue;
        std::uint32_t unsignedValue;
    };
    // 3e9 is too large for int but fits uint, so only the signed result saturates; 5e9 saturates
    // both. The lowest int is written as a subtraction because 2147483648 does not fit an int
    // literal.
    const std::vector<IntCase> integers = {
        {-2.9f, -2, 0},
        {3e9f, 2147483647, 3000000000U},
        {5e9f, 2147483647, 4294967295U},
        {-1.5f, -1, 0},
        {nan, 0, 0},
        {-infinity, -2147483647 - 1, 0},
        {7.99f, 7, 7},
    };
    for (const IntCase& c : integers) {
        EXPECT_EQ(WESceneUniforms::intValue(c.value), c.signedValue) << c.value;
        EXPECT_EQ(WESceneUniforms::uintValue(c.value), c.unsignedValue) << c.value;
    }

    auto half = blockWith("half4", 8, 8);
    EXPECT_TRUE(half.set("u", {1, 65520, nan, 0.5f}));
    // Byte 2 is the second half, the truncated 65520.
    EXPECT_EQ(readAt<std::uint16_t>(half, 2), 0x7BFF);
    EXPECT_FALSE(half.set("u", {1, 65520, nan, 0.5f}));  // NaN equal in bits is unchanged
    auto integer = blockWith("int", 4, 4);
    EXPECT_TRUE(integer.set("u", {-2.9f}));
    EXPECT_EQ(readAt<std::int32_t>(integer, 0), -2);
}

// Every fixture of the translator: values written through the layout must be what the
// compiled program reads, component by component. The program is built with clang against
// our Metal header and a probe that copies every component of every uniform out as a float.
class WESceneUniformFixtures : public ::testing::TestWithParam<const char*> {};

// Writes all uniforms first, growing the probe's source and the list of expected values side by
// side, then compiles, loads and runs the probe on the same bytes. One comparison at the end
// covers every component.
TEST_P(WESceneUniformFixtures, WritesWhereTheCompiledProgramReads) {
    const std::string name = GetParam();
    const WEShaderProgram program =
        WEShaderTranslator::translate(*testing::readShaderFixture(name + ".vert"),
                                      *testing::readShaderFixture(name + ".frag"), {}, testing::readShaderFixture);
    auto layout = std::make_shared<const WESceneUniforms::Layout>(program);
    WESceneUniforms uniforms(layout);
    ASSERT_EQ(static_cast<std::int64_t>(uniforms.bytes.size()), program.uniformBufferSize);

    // The probe follows the program's own source, so it reads through the very struct the shader
    // uses. It has C linkage so that it can be looked up by its plain name.
    std::string probe = program.msl;
    probe += "\nextern \"C\" void vorlith_uniform_probe(const unsigned char* bytes, float* out) {\n";
    // Without uniforms the probe never names WEUniforms and does not depend on that type.
    if (!program.uniforms.empty()) probe += "    const WEUniforms& u = *reinterpret_cast<const WEUniforms*>(bytes);\n";
    std::vector<float> expected;
    std::int64_t uniformIndex = 0;
    for (const auto& uniform : program.uniforms) {
        const auto slot = layout->slots.find(uniform.name);
        // Skips uniforms without a slot and later entries of a repeated name, recognised by an
        // offset other than the one the layout kept.
        if (slot == layout->slots.end() || layout->uniforms.at(uniform.name).offset != uniform.offset) continue;
        const Shape& shape = slot->second.shape;
        const std::int64_t count = slot->second.elements * shape.columns * shape.rows;
        std::vector<float> values;
        for (std::int64_t k = 0; k < count; ++k) {
            // Each uniform starts 37 higher than the one before, so a misplaced read tends to
            // show. Values are whole numbers from 1 to 1500, exact even as halves, and never 0, so
            // each write changes the zeroed block and set returns true.
            values.push_back(static_cast<float>((uniformIndex * 37 + k) % 1500 + 1));
        }
        ++uniformIndex;
        ASSERT_TRUE(uniforms.set(uniform.name, values)) << uniform.name;
        std::int64_t k = 0;
        const std::string member = "u." + weMetalName(uniform.name);
        for (std::int64_t e = 0; e < slot->second.elements; ++e) {
            // An array of one element still needs its subscript.
            const std::string element = uniform.arrayCount ? member + "[" + std::to_string(e) + "]" : member;
            for (std::int64_t c = 0; c < shape.columns; ++c) {
                for (std::int64_t r = 0; r < shape.rows; ++r) {
                    std::string component = element;
                    if (shape.columns > 1) component += ".columns[" + std::to_string(c) + "]";
                    if (shape.rows > 1) component += "[" + std::to_string(r) + "]";
                    // The output index is the size of expected before the push below, which keeps
                    // the two lists paired.
                    probe += "    out[" + std::to_string(expected.size()) + "] = float(" + component + ");\n";
                    expected.push_back(values[static_cast<std::size_t>(k++)]);
                }
            }
        }
    }
    probe += "}\n";
    const auto built = testing::MetalCompileCheck::buildSharedObject(probe);
    ASSERT_TRUE(built.ok) << built.diagnostics;
    // Must stay in scope until the probe has run, as the function lives in the loaded object.
    testing::MetalSharedObject object(built.objectPath);
    ASSERT_TRUE(object.isOpen());
    using Probe = void (*)(const unsigned char*, float*);
    const auto run = reinterpret_cast<Probe>(object.symbol("vorlith_uniform_probe"));
    ASSERT_NE(run, nullptr);
    // The spare entry gives data() real storage even when nothing is expected; it is removed again
    // before the comparison.
    std::vector<float> read(expected.size() + 1);
    run(uniforms.bytes.data(), read.data());
    read.pop_back();
    EXPECT_EQ(read, expected);
}

// Each name stands for a .vert and .frag pair that the test reads.
INSTANTIATE_TEST_SUITE_P(Translator, WESceneUniformFixtures,
                         ::testing::Values("basic", "bones", "combos", "arrays", "integers", "discard", "structs",
                                           "reserved", "lighting", "texload", "loops"));

}  // namespace
}  // namespace vorlith
