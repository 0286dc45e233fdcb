// Feeds arbitrary text to the shader front end: the declaration scan, then one stage's
// preprocessing and declaration parsing. Bad input may only ever raise WEShaderError; the
// limits must stop every runaway before it crashes, hangs or exhausts memory.

#include "core/shader/WEDeclarationScanner.h"
#include "core/shader/WEShaderError.h"
#include "core/shader/WEShaderParser.h"
#include "core/shader/WEShaderPreprocessor.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Every include name answers with a small text that defines and tests; short names
// include a longer one, so a few levels of nesting are exercised too.
std::optional<std::string> includedText(const std::string& name) {
    if (name.empty()) return std::nullopt;
    std::string text =
        "#define INC_" + std::to_string(name.size()) + "(a) a##a\n#if defined(HLSL)\nfloat inc;\n#endif\n";
    if (name.size() < 4) text += "#include \"" + name + "x\"\n";
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto limits = vorlith::WEShaderLimits::translator();

    vorlith::WEDeclarationScanner scanner(includedText, limits);
    scanner.scan(text, 0);
    scanner.addTestedFormats();
    (void)scanner.declarations();

    for (const auto stage : {vorlith::WEShaderStage::vertex, vorlith::WEShaderStage::fragment}) {
        try {
            vorlith::WEShaderPreprocessor preprocessor(
                {{"HLSL", "1"}, {"BLUR", "2"}}, includedText,
                [](const std::string& name) -> std::optional<std::string> {
                    if (name == "LightingV1") return std::string("vec3 light() { return vec3(0.0); }");
                    return std::nullopt;
                },
                limits);
            preprocessor.process(text, "<main>", 0);
            (void)vorlith::WEShaderParser(preprocessor.takeOutput(), stage).parse();
        } catch (const vorlith::WEShaderError&) {
        }
    }
    return 0;
}
