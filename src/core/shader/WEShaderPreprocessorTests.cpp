/*
 * Tests the preprocessor by running small texts through a Stage, which feeds it include files from
 * a map and logs the names each callback is asked for. Results are compared as token texts joined
 * by single blanks, and failures by the exact message of the thrown error. The limit tests pair an
 * input that just fits with one that goes a step over. Macros, included names and output build up
 * in a preprocessor, so the table tests build a new Stage for each case.
 */
#include "core/shader/WEShaderPreprocessor.h"

#include "core/shader/WEShaderTestSupport.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using testing::errorOf;
using testing::texts;

using Files = std::map<std::string, std::string>;

// A stage preprocessor over a map of include files, counting the callback's calls.
struct Stage {
    // The callbacks capture this, so a Stage must stay where it was built: a copy's callbacks
    // would still read and write the first object. this->files names the member, since the
    // parameter of the same name has been moved from.
    explicit Stage(std::map<std::string, std::string> files = {}, std::map<std::string, std::string> defines = {},
                   WEShaderLimits limits = WEShaderLimits::translator())
        : files(std::move(files)),
          preprocessor(
              defines,
              [this](const std::string& name) -> std::optional<std::string> {
                  asked.push_back(name);
                  const auto found = this->files.find(name);
                  if (found == this->files.end()) return std::nullopt;
                  return found->second;
              },
              [this](const std::string& name) -> std::optional<std::string> {
                  requested.push_back(name);
                  if (name == "LightingV1") return std::string("vec3 light();");
                  return std::nullopt;
              },
              limits) {}

    // Returns the output gathered so far, not just that of this text, so a second call on one
    // Stage repeats the first result in front.
    std::string operator()(std::string_view text) {
        preprocessor.process(text, "<main>", 0);
        return texts(preprocessor.output());
    }
    std::string error(std::string_view text) {
        return errorOf([&] { preprocessor.process(text, "<main>", 0); });
    }

    std::map<std::string, std::string> files;
    std::vector<std::string> asked;
    std::vector<std::string> requested;
    // Declared last, after the members its callbacks use, so it is built after them and destroyed
    // before them.
    WEShaderPreprocessor preprocessor;
};

TEST(WEShaderPreprocessorTest, ProcessesDirectives) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // The elif chain with BLUR as 2 skips #if 0, takes b because 2 > 1, then passes over "#elif 1"
    // and #else. In the pending invocation case the #define flushes F while its "(2)" has not been
    // read, so F stays as a plain name.
    const Case cases[] = {
        {"defines from the caller", "float x = BLUR;", "float x = 2 ;"},
        {"built-in sampler macros", "void f(DECLARE_SAMPLER2D_PARAMETER(t)) { g(MAKE_SAMPLER2D_ARGUMENT(t)); }",
         "void f ( sampler2D t ) { g ( t ) ; }"},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "a",
         "a"},
        {"spliced define", "#define SUM 1 \\\n + 2\nSUM", "1 + 2"},
        {"if and else", "#if BLUR == 2\nyes\n#else\nno\n#endif", "yes"},
        {"elif chain", "#if 0\na\n#elif BLUR > 1\nb\n#elif 1\nc\n#else\nd\n#endif", "b"},
        {"ifdef taken skips the division", "#ifdef BLUR\na\n#elif 1/0\nb\n#endif", "a"},
        {"ifndef", "#ifndef NOPE\na\n#endif", "a"},
        {"inactive error and division", "#if 0\n#error no\n#if 1/0\n#endif\n#endif\nok", "ok"},
        {"inactive define", "#if 0\n#define X 1\n#endif\nX", "X"},
        {"lone endif ignored", "#endif\na", "a"},
        {"ignored words", "#pragma once\n#version 150\n#\n#extension x\na", "a"},
        {"undef", "#define X 1\n#undef X\n#undef NEVER\n#undef\nX", "X"},
        {"invocation spans lines and conditionals", "#define F(a,b) a+b\nF(1,\n#if 1\n2)\n#endif", "1 + 2"},
        {"define ends a pending invocation", "#define F(a) a\nF\n#define G 1\n(2)", "F ( 2 )"},
        {"block comment across a declaration", "uniform /* a\n # b */ float x;", "uniform float x ;"},
        {"only definitions give nothing", "#define A 1\n#define B 2\n", ""},
        {"require inserts once", "#require LightingV1\n#require LightingV1\n#require Unknown\nx", "vec3 light ( ) ; x"},
    };
    for (const auto& testCase : cases) {
        Stage stage({}, {{"BLUR", "2"}});
        EXPECT_EQ(stage(testCase.text), testCase.expected) << testCase.name;
    }
}

TEST(WEShaderPreprocessorTest, ConditionalErrors) {
    struct Case {
        std::string text;
        std::string message;
    };
    // An #elif or #else after #else gives the message of one without #if. "#elif 1/0" throws here
    // because A is undefined, so the condition has to be evaluated. The doubled blank in "#error
    // bad thing" is the one in the message plus the one before the first token.
    const Case cases[] = {
        {"#else", "#else without #if"},
        {"#if 1\n#else\n#else\n#endif", "#else without #if"},
        {"#elif 1", "#elif without #if"},
        {"#if 1\n#else\n#elif 1\n#endif", "#elif without #if"},
        {"#if 1", "<main>: #if without #endif"},
        {"#ifdef\n#endif", "#ifdef without a name"},
        {"#ifndef 1\n#endif", "#ifndef without a name"},
        {"#ifdef A\n#elif 1/0\n#endif", "#if: division by zero"},
        {"#error bad thing", "#error  bad thing"},
        {"#error", "#error "},
        {"#define X(a b", "#define X: missing )"},
    };
    for (const auto& testCase : cases) {
        Stage stage;
        EXPECT_EQ(stage.error(testCase.text), testCase.message) << testCase.text;
    }
}

TEST(WEShaderPreprocessorTest, ConditionalNestingLimit) {
    const auto nested = [](int depth) {
        std::string text;
        for (int level = 0; level < depth; ++level) text += "#if 1\n";
        text += "x\n";
        for (int level = 0; level < depth; ++level) text += "#endif\n";
        return text;
    };
    // The limit is inclusive: the 256th #if still finds 255 entries on the stack, the 257th finds
    // 256.
    Stage fits;
    EXPECT_EQ(fits(nested(256)), "x");
    Stage past;
    EXPECT_EQ(past.error(nested(257)), "#if nesting is too deep");
    // Groups inside an inactive region count as well.
    Stage inactive;
    EXPECT_EQ(inactive.error("#if 0\n" + nested(256) + "#endif"), "#if nesting is too deep");
}

TEST(WEShaderPreprocessorTest, SourceSizeLimit) {
    const std::string fits(1048576, ' ');
    Stage stage;
    EXPECT_EQ(stage(fits), "");
    EXPECT_EQ(stage.error(fits + " "), "<main> is 1048577 bytes, over the 1048576 limit");
    // The short main text passes; the included text is measured by itself and reported under its
    // own name.
    Stage included(Files{{"big.h", fits + "x"}});
    EXPECT_EQ(included.error("#include \"big.h\""), "big.h is 1048577 bytes, over the 1048576 limit");
}

TEST(WEShaderPreprocessorTest, IncludesEveryFileOncePerStage) {
    Stage stage(Files{{"common.h", "#define C 1\nc"}, {"self.h", "#include \"self.h\"\ns"}});
    // common.h gives c and defines C, its two repeats give nothing, self.h skips its own include
    // and gives s, and the final C expands to 1.
    EXPECT_EQ(stage("#include \"common.h\"\n#include \"common.h\"\n#include <common.h>\n#include \"self.h\"\nC"),
              "c s 1");
    EXPECT_EQ(stage.asked, (std::vector<std::string>{"common.h", "self.h"}));
    EXPECT_EQ(stage.preprocessor.includeCount(), 2);

    Stage angled(Files{{"sub/file.h", "f"}});
    EXPECT_EQ(angled("#include < sub / file.h >"), "f");
    EXPECT_EQ(angled.asked, (std::vector<std::string>{"sub/file.h"}));
}

TEST(WEShaderPreprocessorTest, IncludeErrors) {
    struct Case {
        std::string text;
        std::string message;
    };
    // An error in bad.h comes out of the nested call unchanged, without the file name; open.h is
    // named because each text checks its own conditionals.
    const Case cases[] = {
        {"#include", "#include without a file name"},
        {"#include COMMON", "#include COMMON: expected a quoted file name"},
        {"#include \"missing.h\"", "#include \"missing.h\": file not found"},
        {"#include \"bad.h\"", "#if: missing )"},
        {"#include \"open.h\"", "open.h: #if without #endif"},
    };
    for (const auto& testCase : cases) {
        Stage stage(Files{{"bad.h", "#if (1\n#endif"}, {"open.h", "#if 1"}});
        EXPECT_EQ(stage.error(testCase.text), testCase.message) << testCase.text;
    }
}

TEST(WEShaderPreprocessorTest, IncludeDepthLimit) {
    // f1 includes f2 ... up to fN, which holds the word "end".
    const auto chain = [](int levels) {
        std::map<std::string, std::string> files;
        for (int level = 1; level < levels; ++level) {
            files["f" + std::to_string(level)] = "#include \"f" + std::to_string(level + 1) + "\"";
        }
        files["f" + std::to_string(levels)] = "end";
        return files;
    };
    // f16 is read at depth 16, the last one allowed; f17 would need 17.
    Stage fits(chain(16));
    EXPECT_EQ(fits("#include \"f1\""), "end");
    Stage past(chain(17));
    EXPECT_EQ(past.error("#include \"f1\""), "#include \"f17\": includes nested too deeply");
}

TEST(WEShaderPreprocessorTest, IncludeCountLimit) {
    std::map<std::string, std::string> files;
    std::string text;
    // Builds 129 empty files but includes just 128, leaving f129 for the step over the limit.
    for (int index = 1; index <= 129; ++index) {
        files["f" + std::to_string(index)] = "";
        if (index <= 128) text += "#include \"f" + std::to_string(index) + "\"\n";
    }
    Stage fits(files);
    EXPECT_EQ(fits(text), "");
    // A new Stage, since in the first one f1 to f128 are already recorded and would no longer
    // count.
    Stage past(files);
    EXPECT_EQ(past.error(text + "#include \"f129\""), "more than 128 #includes");
}

TEST(WEShaderPreprocessorTest, RequiredTextsDoNotCountAsIncludes) {
    WEShaderLimits limits = WEShaderLimits::translator();
    // With a limit of 0 even the first #require fails, as it needs depth 1.
    limits.maxIncludeDepth = 0;
    Stage stage({}, {}, limits);
    EXPECT_EQ(stage.error("#require LightingV1"), "#require LightingV1: nested too deeply");

    Stage counted;
    EXPECT_EQ(counted("#require Unknown\n#require Unknown\n#require\n#require LightingV1"), "vec3 light ( ) ;");
    // An absent answer is not remembered: the second line asks again.
    EXPECT_EQ(counted.requested, (std::vector<std::string>{"Unknown", "Unknown", "LightingV1"}));
    EXPECT_EQ(counted.preprocessor.includeCount(), 0);
    EXPECT_TRUE(counted.preprocessor.included().empty());
}

TEST(WEShaderPreprocessorTest, OutputTokenLimit) {
    std::string text;
    for (int index = 0; index < 400000; ++index) text += "a ";
    Stage fits;
    EXPECT_EQ(errorOf([&] { fits.preprocessor.process(text, "<main>", 0); }), "(no error)");
    EXPECT_EQ(fits.preprocessor.output().size(), 400000U);
    // The #define flushes 400000 tokens, which just fit; the final a is a batch of one and still
    // throws, since the limit covers the whole stage.
    Stage past;
    EXPECT_EQ(past.error(text + "\n#define X\na"), "preprocessed source is over 400000 tokens");
}

TEST(WEShaderPreprocessorTest, CapturesUniformAnnotations) {
    Stage stage(Files{{"inc.h", "uniform float g_Inc; // {\"b\":2}"}});
    // g_Color keeps its trailing blanks, g_Plain is dropped because its comment does not start
    // with a brace, and g_Hidden because its region is inactive. g_After shows that a comment
    // still meets its line after a spliced #define, and that an unexpanded type does not hide the
    // name.
    const auto output = stage(
        "uniform vec4 g_Color; // {\"material\":\"color\"}  \n"
        "uniform float g_Values[4]; //{\"x\":1}\n"
        "uniform float g_Plain; // not json\n"
        "#if 0\n"
        "uniform float g_Hidden; // {\"h\":1}\n"
        "#endif\n"
        "#define TYPE \\\n"
        "  float\n"
        "uniform TYPE g_After; // {\"line\":4}\n"
        "#include \"inc.h\"\n");
    EXPECT_EQ(stage.preprocessor.uniformAnnotations(),
              (std::map<std::string, std::string>{{"g_Color", "{\"material\":\"color\"}  "},
                                                  {"g_Values", "{\"x\":1}"},
                                                  {"g_After", "{\"line\":4}"},
                                                  {"g_Inc", "{\"b\":2}"}}));
}

}  // namespace
}  // namespace vorlith
