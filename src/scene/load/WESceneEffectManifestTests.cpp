/*
 * Checks how effect JSON becomes a checked manifest, and what the manifest then answers about
 * sizes, conditions and persistent buffers. Most cases feed JSON to the constructor and compare
 * whole passes or buffers with hand-built ones, so a wrong default in an untested field shows up
 * too. Failures are compared by their exact text through a helper that turns the exception into a
 * string. Size and condition rules are tested on values built directly, without JSON.
 */
#include "scene/engine/WESceneError.h"
#include "scene/load/WESceneEffectManifest.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using Manifest = WESceneEffectManifest;
using Op = Manifest::Condition::Op;
using Format = Manifest::FBO::Format;

// Gives the error's text, or "(read)" when construction succeeds, so one table can hold both
// outcomes. Another exception type is not caught here and fails the test.
std::string manifestFailure(const Json& json) {
    try {
        Manifest manifest(json);
    } catch (const WESceneError& error) {
        return error.what();
    }
    return "(read)";
}

Json materialPasses(std::size_t count) {
    Json passes = Json::array();
    for (std::size_t i = 0; i < count; ++i) passes.push_back({{"material", "m.json"}});
    return passes;
}

TEST(WESceneEffectManifest, MalformedPassesFailTheWholeEffect) {
    // 34 entries, of which 32 are objects. The number and the string are skipped before the limit
    // of 32 is applied, so this reads.
    Json thirtyTwo = materialPasses(32);
    thirtyTwo.push_back(7);
    thirtyTwo.push_back("text");
    // Holds 17 named buffers, b0 to b16, one over maxBuffers.
    Json sixteen = Json::array();
    for (int i = 0; i < 17; ++i) sixteen.push_back({{"name", "b" + std::to_string(i)}});
    // A "command" that is a number does not count as a command, so that pass is judged as a
    // material pass and fails for its missing material. Buffers without a name are dropped without
    // failing the effect.
    const struct {
        Json json;
        std::string failure;
    } cases[] = {
        {Json::object(), "effect has no passes"},
        {{{"passes", Json::array({1, "x"})}}, "effect has no passes"},
        {{{"passes", "not an array"}}, "effect has no passes"},
        {{{"passes", thirtyTwo}}, "(read)"},
        {{{"passes", materialPasses(33)}}, "effect has 33 passes, over 32"},
        {{{"passes", {{{"command", "blit"}, {"source", "a"}, {"target", "b"}}}}}, "unknown effect command blit"},
        {{{"passes", {{{"command", "copy"}, {"source", "a"}}}}}, "effect command copy without source and target"},
        {{{"passes", {{{"command", 3}}}}}, "effect pass without a material"},
        {{{"passes", materialPasses(1)}, {"fbos", sixteen}}, "effect has 17 buffers, over 16"},
        {{{"passes", materialPasses(1)}, {"fbos", Json::array({Json::object(), 4})}}, "(read)"},
    };
    for (const auto& c : cases) EXPECT_EQ(manifestFailure(c.json), c.failure) << c.json.dump();
}

TEST(WESceneEffectManifest, ReadsPassesBindsAndConditions) {
    // Of the first pass's eight binds three survive. Indices must be whole numbers from 0 to 15,
    // so 3.0 passes while 16, -1 and 1.5 do not; a missing name or a string index also drops the
    // bind.
    const Json json = Json::parse(R"({"passes":[
        {"material":"a.json","target":"_rt_A","bind":[{"name":"previous","index":0},{"name":"x","index":16},
            {"name":"y","index":-1},{"name":"z","index":1.5},{"name":"w","index":3.0},{"name":"v","index":15},
            {"index":2},{"name":"q","index":"2"}]},
        {"material":"b.json","bind":[],"compose":true},
        {"material":"c.json","conditions":[{"blur":1},{"mode":{"op":"GT","value":"2"}},{"k":{"op":"ne","value":1}},
            {"n":"text"}, 5]},
        {"command":"COPY","source":"_rt_A","target":"_rt_B"},
        {"command":"Swap","source":"_rt_B","target":"_rt_A"}]})");
    const Manifest manifest(json);
    ASSERT_EQ(manifest.passes.size(), 5u);
    // One pass with "compose" is enough to set the flag for the whole effect.
    EXPECT_TRUE(manifest.composes);
    using Pass = Manifest::Pass;
    using Bind = Manifest::Bind;
    const std::vector<Bind> firstBinds = {{"previous", 0, {}}, {"w", 3, {}}, {"v", 15, {}}};
    EXPECT_EQ(manifest.passes[0], (Pass{Pass::Kind::material, "a.json", "", "_rt_A", firstBinds, {}}));
    EXPECT_EQ(manifest.passes[1], (Pass{Pass::Kind::material, "b.json", "", std::nullopt, std::vector<Bind>{}, {}}));
    EXPECT_EQ(manifest.passes[2].bind, std::nullopt);  // no "bind": differs from an empty one
    // Combo names are upper-cased, "GT" is accepted here in any case and "2" is read as a number.
    // The unknown operator "ne", the text value and the bare 5 are dropped.
    EXPECT_EQ(manifest.passes[2].conditions,
              (std::vector<Manifest::Condition>{{"BLUR", Op::eq, 1}, {"MODE", Op::gt, 2}}));
    EXPECT_EQ(manifest.passes[3], (Pass{Pass::Kind::copy, "", "_rt_A", "_rt_B", std::nullopt, {}}));
    EXPECT_EQ(manifest.passes[4].kind, Pass::Kind::swap);
    EXPECT_FALSE(Manifest(Json{{"passes", materialPasses(2)}}).composes);
}

TEST(WESceneEffectManifest, BuffersTakeTheirValuesOrDefaults) {
    const Json json = Json::parse(R"({"passes":[{"material":"m"}],"fbos":[
        {"name":"a","scale":0.5,"width":512,"format":"RGBA16161616F","uvs":"Repeat","clear":"0 0.5 1 1","unique":true},
        {"name":"b","scale":100,"fit":9000,"height":20,"format":"rgba8888","uvs":true,"clear":[1,2,3,4],"unique":1},
        {"name":"c","scale":"2","width":300.7,"height":8192,"format":"rg88","conditions":[{"BLUR":{"op":"le","value":3}}]},
        {"name":"d","format":"r8"},{"name":"e","format":"R16F"},{"name":"f","format":"rg1616f"},{"name":"g","format":5}]})");
    const Manifest manifest(json);
    ASSERT_EQ(manifest.fbos.size(), 7u);
    // Scale 0.5 is raised to 1, the default left in place here; width 512 is kept although there
    // is no height.
    Manifest::FBO a;
    a.name = "a";
    a.width = 512;
    a.format = Format::rgba16f;
    a.repeats = true;
    a.clear = std::array<float, 4>{0, 0.5f, 1, 1};
    a.unique = true;
    EXPECT_EQ(manifest.fbos[0], a);
    // Scale 100 is clamped to 64, but fit 9000, over maxSide, is dropped rather than clamped.
    Manifest::FBO b;
    b.name = "b";
    b.scale = 64;
    b.height = 20;
    EXPECT_EQ(manifest.fbos[1], b);  // a clear that is an array, a unique that is a number: ignored
    EXPECT_EQ(manifest.fbos[2].scale, 2);
    // 300.7 loses its fraction; 8192 is itself still allowed.
    EXPECT_EQ(manifest.fbos[2].width, 300);
    EXPECT_EQ(manifest.fbos[2].height, 8192);
    EXPECT_EQ(manifest.fbos[2].format, Format::rg8);
    EXPECT_EQ(manifest.fbos[2].conditions, (std::vector<Manifest::Condition>{{"BLUR", Op::le, 3}}));
    const std::vector<Format> formats = {Format::r8, Format::r16f, Format::rg16f, Format::rgba8};
    for (std::size_t i = 0; i < formats.size(); ++i) EXPECT_EQ(manifest.fbos[3 + i].format, formats[i]);
    EXPECT_EQ(Manifest::pixelFormat(Format::rgba16f), platform::gpu::PixelFormat::rgba16Float);
    EXPECT_EQ(Manifest::pixelFormat(Format::rg8), platform::gpu::PixelFormat::rg8Unorm);
}

TEST(WESceneEffectManifest, BufferSizesFollowTheLayer) {
    Manifest::FBO fit;
    fit.fit = 512;
    Manifest::FBO scaled;
    scaled.scale = 4;
    Manifest::FBO fixed;
    fixed.width = 64;
    fixed.height = 32;
    fixed.scale = 8;
    Manifest::FBO half;
    half.width = 64;  // alone: sized by scale
    half.scale = 3;
    // Fit 512 scales the longer side to 512: 1080 * 512 / 1920 = 288. Results are rounded, not
    // cut: 100 * 512 / 20000 = 2.56 gives 3, and 5 / 3 gives 2. No side falls below 1, and a full
    // width and height override scale.
    const struct {
        Manifest::FBO fbo;
        std::array<std::int64_t, 2> layer, size;
    } cases[] = {
        {fit, {1920, 1080}, {512, 288}}, {scaled, {1920, 1080}, {480, 270}}, {Manifest::FBO(), {0, 0}, {1, 1}},
        {fixed, {1920, 1080}, {64, 32}}, {half, {100, 5}, {33, 2}},          {fit, {100, 20000}, {3, 512}},
    };
    for (const auto& c : cases) EXPECT_EQ(Manifest::size(c.fbo, c.layer), c.size);
}

TEST(WESceneEffectManifest, PersistentBuffersAreThoseReadBeforeWritten) {
    const Json json = Json::parse(R"({"passes":[
        {"material":"m","target":"A","bind":[{"name":"b","index":0},{"name":"previous","index":1}]},
        {"command":"copy","source":"a","target":"B"}],
        "fbos":[{"name":"A"},{"name":"B"},{"name":"kept","unique":true},{"name":"S"},{"name":"T"}]})");
    // Pass one reads b before pass two writes it, while a is written before the copy reads it.
    // "kept" is there because it is unique; S and T are declared but unused.
    EXPECT_EQ(Manifest(json).persistentBuffers(), (std::set<std::string>{"b", "kept"}));
    // S is bound by the very pass that draws into it, and T has not been written when the swap
    // exchanges the two.
    const Json swapped = Json::parse(R"({"passes":[{"material":"m","target":"S","bind":[{"name":"S","index":0}]},
        {"command":"swap","source":"S","target":"T"}],"fbos":[{"name":"S"},{"name":"T"}]})");
    EXPECT_EQ(Manifest(swapped).persistentBuffers(), (std::set<std::string>{"s", "t"}));
}

TEST(WESceneEffectManifest, ConditionsHoldUnlessTheComboSaysOtherwise) {
    using C = Manifest::Condition;
    const std::map<std::string, std::int64_t> combos = {{"BLUR", 2}};
    const struct {
        C condition;
        bool holds;
    } cases[] = {
        {{"BLUR", Op::eq, 2}, true},  {{"BLUR", Op::eq, 1}, false}, {{"BLUR", Op::ge, 2}, true},
        {{"BLUR", Op::gt, 2}, false}, {{"BLUR", Op::le, 2}, true},  {{"BLUR", Op::lt, 2}, false},
        {{"OTHER", Op::eq, 9}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(C::all({c.condition}, combos), c.holds) << c.condition.combo;
    // One failing condition is enough, though the first holds for BLUR 2.
    EXPECT_FALSE(C::all({{"BLUR", Op::eq, 2}, {"BLUR", Op::lt, 1}}, combos));
    // The name lookup itself is case-sensitive; lower-casing happens while conditions are read
    // from JSON.
    EXPECT_EQ(C::opNamed("GT"), std::nullopt);
    EXPECT_EQ(C::opNamed("gt"), Op::gt);
}

}  // namespace
}  // namespace vorlith
