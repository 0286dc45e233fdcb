/*
 * Checks how WESceneDrawBuilder reads a material, feeds its shader's uniforms and packs vertex
 * bytes. Reading materials and noting unfed uniforms go through the builder of a DrawScene,
 * because they need its files or its diagnostics. The other tests call static helpers with JSON or
 * a WEShaderProgram made by hand. The rules under test are about details such as letter case,
 * rounding, slot positions and truncation, so the inputs sit right at those edges.
 */
#include "scene/draw/WESceneDrawTestSupport.h"
#include "scene/engine/WESceneError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using ::testing::ElementsAre;
using testing::scene::DrawScene;

// Turns the WESceneError thrown by material() into text, so that failures can be listed in a
// table. A call that succeeds gives `(no error)`, which matches none of the expected messages.
std::string materialFailure(WESceneDrawBuilder& builder, const Json& model) {
    try {
        builder.material(model, "models/m.json", Json::object());
    } catch (const WESceneError& error) {
        return error.description();
    }
    return "(no error)";
}

TEST(WESceneDrawMaterial, ReadsTheFirstPassAndMergesTheInstance) {
    DrawScene scene;
    // Letter case is mixed: `NORMAL`, `Enabled` and `lighting` all have to be recognised. The
    // second pass must not be read.
    scene.putJSON("materials/m.json", Json::parse(R"({"passes":[
        {"shader":"flat","blending":"translucent","cullmode":"NORMAL","depthtest":"Enabled",
         "combos":{"lighting":2,"MASK":1},
         "textures":["a","b","c"],
         "usertextures":[null,{"type":"System","name":"$mediaThumbnail"}],
         "constantshadervalues":{"alpha":0.5}},
        {"shader":"never"}]})"));
    auto builder = scene.builder();
    // Overrides sit under `instance`. `mask` replaces `MASK` despite its case, the text `4`
    // becomes a number, and a null texture keeps what the material has, so slot 0 stays `a` while
    // slot 2 turns into `c2`.
    const Json object = Json::parse(R"({"instance":{"combos":{"mask":0,"EXTRA":"4"},
        "textures":[null,null,"c2",null,"e"],"constantshadervalues":{"alpha":1}}})");
    const auto m = builder->material(Json{{"material", "materials/m.json"}}, "models/m.json", object);
    EXPECT_EQ(m.shader, "flat");
    EXPECT_EQ(m.blending, "translucent");
    EXPECT_TRUE(m.culls);
    EXPECT_EQ(m.combos, (std::map<std::string, std::int64_t>{{"LIGHTING", 2}, {"MASK", 0}, {"EXTRA", 4}}));
    // Slot 1 is a system texture: its name is cleared; the instance replaced slot 2 and added 4.
    EXPECT_EQ(m.names, (std::vector<std::optional<std::string>>{"a", std::nullopt, "c2", std::nullopt, "e"}));
    // Keyed by slot: slot 1 stands for the current cover, not the previous one.
    ASSERT_EQ(m.empty.size(), 1u);
    EXPECT_TRUE(m.empty.at(1).cover);
    EXPECT_FALSE(m.empty.at(1).previousCover);
    EXPECT_EQ(m.constants, Json::parse(R"({"alpha":0.5})"));  // the instance's are not read
    EXPECT_THAT(m.unread, ElementsAre("material `depthtest: enabled`"));
}

TEST(WESceneDrawMaterial, MissingOrShaderlessMaterialsFailWithTheirPath) {
    DrawScene scene;
    scene.put("materials/empty.json", R"({"passes":[]})");
    scene.put("materials/noshader.json", R"({"passes":[{"shader":7}]})");
    scene.put("materials/object.json", R"({"passes":{"shader":"flat"}})");
    auto builder = scene.builder();
    // The path in the message tells two failures apart: the model's when no material could be
    // found, the material's when it was read but gives no shader pass. A number as shader and
    // `passes` as an object count as the latter.
    const struct {
        Json model;
        const char* error;
    } cases[] = {
        {Json::object(), "material of models/m.json not found"},
        {Json{{"material", 3}}, "material of models/m.json not found"},
        {Json{{"material", "materials/gone.json"}}, "material of models/m.json not found"},
        {Json{{"material", "materials/empty.json"}}, "materials/empty.json has no shader pass"},
        {Json{{"material", "materials/noshader.json"}}, "materials/noshader.json has no shader pass"},
        {Json{{"material", "materials/object.json"}}, "materials/object.json has no shader pass"},
    };
    for (const auto& c : cases) EXPECT_EQ(materialFailure(*builder, c.model), c.error) << c.model.dump();
}

TEST(WESceneDrawMaterial, CombosRoundHalvesAwayAndTheLaterKeyOfOneCaseWins) {
    WESceneValues values;
    // `pair` gives its first number, 1, while 2.5 becomes 3 and -2.5 becomes -3. `x` and the list
    // yield no number, and 1e19 is beyond the int64 range of about 9.2e18, so those three are left
    // out.
    const Json combos = Json::parse(R"({"MODE":3,"mode":2,"pair":"1 0","up":2.5,"down":-2.5,"none":"x",
        "huge":1e19,"flag":true,"list":[1]})");
    EXPECT_EQ(WESceneDrawBuilder::combos(&combos, values),
              (std::map<std::string, std::int64_t>{{"MODE", 2}, {"PAIR", 1}, {"UP", 3}, {"DOWN", -3}, {"FLAG", 1}}));
    const Json notObject = Json::array();
    EXPECT_TRUE(WESceneDrawBuilder::combos(&notObject, values).empty());
    EXPECT_TRUE(WESceneDrawBuilder::combos(nullptr, values).empty());
}

TEST(WESceneDrawMaterial, TextureNamesKeepPositionsUpToSixteen) {
    // A place in the list is a texture slot, so entries that aren't usable names stay as empty
    // places; dropping them would move `f` from slot 5 to slot 1.
    Json list = Json::parse(R"(["a","",null,3,{"x":1},"f"])");
    EXPECT_EQ(
        WESceneDrawBuilder::textureNames(&list),
        (std::vector<std::optional<std::string>>{"a", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "f"}));
    Json many = Json::array();
    for (int i = 0; i < 20; ++i) many.push_back("t" + std::to_string(i));
    EXPECT_EQ(WESceneDrawBuilder::textureNames(&many).size(), 16u);
}

// An empty optional means the uniform carries no annotation, as opposed to one that is `{}` or
// doesn't parse.
WEShaderProgram programWith(const std::vector<std::pair<std::string, std::optional<std::string>>>& uniforms) {
    WEShaderProgram program;
    for (const auto& [name, annotation] : uniforms) {
        WEShaderProgram::Uniform uniform;
        uniform.name = name;
        uniform.annotationJSON = annotation;
        program.uniforms.push_back(uniform);
    }
    return program;
}

TEST(WESceneDrawMaterial, ConstantsFeedUniformsByExactThenCaseFreeName) {
    const auto program = programWith({{"g_Alpha", R"({"material":"alpha"})"},
                                      {"g_Speed", R"({"material":"Speed"})"},
                                      {"g_Speed2", R"({"material":"SPEED"})"},
                                      {"g_Plain", std::nullopt},
                                      {"g_Other", R"({"material":"missing"})"}});
    const Json values = Json::parse(R"({"alpha":0.25,"speed":2,"SpEeD":3,"sPEED":4})");
    const auto constants = WESceneDrawBuilder::constants(values, program);
    // g_Plain has no annotation and g_Other's key isn't among the values, so neither gets an
    // entry.
    ASSERT_EQ(constants.size(), 3u);
    EXPECT_EQ(*constants.at("g_Alpha"), 0.25);
    // No exact key: the key that sorts first of one case-free form ("SpEeD") feeds both.
    EXPECT_EQ(*constants.at("g_Speed"), 3);
    EXPECT_EQ(*constants.at("g_Speed2"), 3);
}

TEST(WESceneDrawMaterial, UnfedAndUnparsedNotesComeOncePerShaderAndName) {
    DrawScene scene;
    auto builder = scene.builder();
    auto program = programWith({{"u_One", std::nullopt}, {"g_Builtin", std::nullopt}, {"u_Bad", "{nope"}});
    // Called twice for one shader to show that its notes aren't repeated. g_Builtin gets no note,
    // though it carries no annotation either.
    builder->noteUnfed(program, "flat");
    builder->noteUnfed(program, "flat");
    // Six names are unfed, since `{}` and a material that isn't text feed nothing. They come out
    // sorted, and after four the rest becomes an ellipsis. `fed` names a material and isn't
    // listed.
    auto six = programWith({{"f", std::nullopt},
                            {"e", "{}"},
                            {"d", R"({"material":3})"},
                            {"c", std::nullopt},
                            {"b", std::nullopt},
                            {"a", std::nullopt},
                            {"fed", R"({"material":"x"})"}});
    builder->noteUnfed(six, "other");
    EXPECT_THAT(builder->diagnostics(),
                ElementsAre("shader flat: the annotation of u_Bad doesn't parse",
                            "shader flat: u_One reads 0 (no material constant feeds it)",
                            "shader other: a, b, c, d, … read 0 (no material constant feeds them)"));
}

TEST(WESceneDrawMaterial, LabelsAndCountedNouns) {
    WESceneGraph::Object object;
    EXPECT_EQ(WESceneDrawBuilder::label(object), "? (id ?)");
    object.name = "tree";
    object.id = 12;
    EXPECT_EQ(WESceneDrawBuilder::label(object), "tree (id 12)");
    EXPECT_EQ(WESceneDrawBuilder::count(1, "object"), "1 object");
    EXPECT_EQ(WESceneDrawBuilder::count(0, "object"), "0 objects");
    EXPECT_EQ(WESceneDrawBuilder::count(3, "object"), "3 objects");
}

TEST(WESceneDrawVertices, HalvesTruncate) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 65535 tells truncation from rounding: the largest finite half is 65504, and rounding to
    // nearest would give infinity. About 6.1e-5 is the smallest normal half and about 6e-8 the
    // smallest above zero, so 1e-8 turns into 0. Zero keeps its sign.
    const struct {
        float value;
        std::uint16_t bits;
    } cases[] = {{1, 0x3C00},
                 {-2, 0xC000},
                 {65504, 0x7BFF},
                 {65535, 0x7BFF},
                 {70000, 0x7C00},
                 {-1e10f, 0xFC00},
                 {0, 0},
                 {-0.0f, 0x8000},
                 {1e-8f, 0},
                 {6.1035156e-05f, 0x0400},
                 {5.9604645e-08f, 0x0001},
                 {nan, 0x7E00},
                 {std::numeric_limits<float>::infinity(), 0x7C00}};
    for (const auto& c : cases) EXPECT_EQ(WESceneDrawBuilder::half(c.value), c.bits) << c.value;
}

template <typename T>
T readAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    // Copies the bytes because an offset needn't be aligned for T, and reading through a cast
    // pointer would be undefined. The offset plus the size of T must stay within the vector.
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

TEST(WESceneDrawVertices, WritesEachAttributeInItsFormatWithinTheStride) {
    WEShaderProgram program;
    // Two vertices of 52 bytes make 104. The last attribute starts at 48 and would need 16 bytes,
    // but only 4 remain before the next vertex.
    program.vertexStride = 52;
    const auto attribute = [&](const char* name, const char* format, std::int64_t offset) {
        WEShaderProgram::Attribute a;
        a.name = name;
        a.format = format;
        a.offset = offset;
        program.attributes.push_back(a);
    };
    attribute("a_Position", "float2", 0);      // x and y only
    attribute("a_TexCoord", "float", 8);       // no trailing digit: one component
    attribute("a_Color", "half4", 12);         // four halves of 1
    attribute("a_Normal", "int3", 20);         // integers only for blend indices
    attribute("a_BlendIndices", "uint4", 32);  // bones of the skin
    attribute("a_Tangent4", "float4", 48);     // reaches past the stride: only x fits
    const WESceneDrawBuilder::Skin skin{nullptr, {{1, 2, 3, 250}, {0, 0, 0, 0}}, {{1, 0, 0, 0}, {1, 0, 0, 0}}};
    const auto bytes = WESceneDrawBuilder::vertices(program, {{5, 6, 7}, {8, 9, 10}}, {{0.25f, 0.5f}, {1, 1}}, &skin);
    ASSERT_EQ(bytes.size(), 104u);
    EXPECT_EQ(readAt<float>(bytes, 0), 5);
    EXPECT_EQ(readAt<float>(bytes, 4), 6);
    EXPECT_EQ(readAt<float>(bytes, 8), 0.25f);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(readAt<std::uint16_t>(bytes, 12 + 2 * i), 0x3C00);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(readAt<std::uint32_t>(bytes, 20 + 4 * i), 0u);
    EXPECT_EQ(readAt<std::uint32_t>(bytes, 32), 1u);
    // The fourth index, at 32 plus 3 times 4.
    EXPECT_EQ(readAt<std::uint32_t>(bytes, 44), 250u);
    EXPECT_EQ(readAt<float>(bytes, 48), 1);      // the tangent's x
    EXPECT_EQ(readAt<float>(bytes, 52), 8);      // the next vertex's position, untouched
    EXPECT_EQ(readAt<float>(bytes, 52 + 8), 1);  // its texture u

    // Without a skin, weights are (1, 0, 0, 0) and indices 0; a stride under 4 is 4.
    WEShaderProgram tiny;
    WEShaderProgram::Attribute weights;
    weights.name = "a_BlendWeights";
    weights.format = "float";
    tiny.attributes.push_back(weights);
    // Three vertices at the least stride of 4 make 12 bytes, so offset 8 is the third one's
    // weight. The list of texture coordinates may be empty.
    const auto small = WESceneDrawBuilder::vertices(tiny, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {}, nullptr);
    ASSERT_EQ(small.size(), 12u);
    EXPECT_EQ(readAt<float>(small, 8), 1);
}

}  // namespace
}  // namespace vorlith
