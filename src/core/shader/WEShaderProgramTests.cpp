/*
 * Checks the parts of WEShaderProgram that work on plain values: the repair that drops leading
 * zeros from numbers, the reading of annotation text into JSON objects, and the set operations on
 * the stage mask. Each test builds its values by hand, so no shader is translated here.
 */
#include "core/shader/WEShaderProgram.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace vorlith {
namespace {

TEST(WEShaderProgramTest, DroppingLeadingZeros) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    // Zeros go only where a number starts, and one digit is kept: 00 gives 0. Quoted text is left
    // alone, and a backslash keeps the next quote from ending it. A byte that is not UTF-8 comes
    // out as U+FFFD. Its literals are split because a hex escape would otherwise swallow the
    // digits 01.
    const Case cases[] = {
        {"007", "7"},
        {"[00, 01.5]", "[0, 1.5]"},
        {"100 0.5 x01 _01 $01 .01", "100 0.5 x01 _01 $01 .01"},
        {"{'a': '007'}", "{'a': '007'}"},
        {R"({"a": "x\"007", "b": 08})", R"({"a": "x\"007", "b": 8})"},
        {"'it\\'s 01' 01", "'it\\'s 01' 1"},
        {"-07", "-7"},
        {"\xFF"
         "01",
         "\xEF\xBF\xBD"
         "1"},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(WEShaderProgram::droppingLeadingZeros(testCase.input), testCase.expected) << testCase.input;
    }
}

TEST(WEShaderProgramTest, AnnotationsReadStrictThenLenient) {
    WEShaderProgram::Uniform uniform;
    EXPECT_EQ(uniform.annotation(), std::nullopt);

    // 07 is not valid JSON, so the value 7 can only come from the lenient reading.
    uniform.annotationJSON = R"({"material": "blur", "default": 07})";
    const auto lenient = uniform.annotation();
    ASSERT_TRUE(lenient);
    EXPECT_EQ((*lenient)["default"].get<int>(), 7);

    uniform.annotationJSON = R"({"default": 1.5})";
    EXPECT_EQ((*uniform.annotation())["default"].get<double>(), 1.5);

    // The first two are valid JSON but not objects, and they give nothing just as empty or broken
    // text does.
    for (const char* notObject : {"[1, 2]", "3", "", "{broken"}) {
        WEShaderProgram::TextureSlot slot;
        slot.annotationJSON = notObject;
        EXPECT_EQ(slot.annotation(), std::nullopt) << notObject;
    }

    WEShaderProgram::Combo combo{.name = "BLUR", .defaultValue = 0, .off = false, .annotationJSON = "{combo: 'BLUR'}"};
    EXPECT_EQ((*combo.annotation())["combo"].get<std::string>(), "BLUR");
}

TEST(WEShaderProgramTest, StagesSetOperations) {
    using Stages = WEShaderProgram::Stages;
    Stages both = Stages::vertex().united(Stages::fragment());
    EXPECT_EQ(both.rawValue, 3);
    EXPECT_TRUE(both.contains(Stages::fragment()));
    EXPECT_EQ(both.intersected(Stages::vertex()), Stages::vertex());
    EXPECT_EQ(both.symmetricDifference(Stages::vertex()), Stages::fragment());
    both.remove(Stages::vertex());
    EXPECT_EQ(both, Stages::fragment());
    both.insert(Stages::vertex());
    EXPECT_EQ(both.rawValue, 3);
    EXPECT_TRUE(Stages{}.isEmpty());
    EXPECT_EQ(WEShaderProgram::vertexFunctionName, "we_vertex");
    EXPECT_EQ(WEShaderProgram::fragmentFunctionName, "we_fragment");
    EXPECT_EQ(WEShaderProgram::uniformBufferIndex, 1);
}

}  // namespace
}  // namespace vorlith
