/*
 * Translates a vertex and fragment pair into one program. The declarations are scanned first
 * because they supply the default defines; then both stages are preprocessed, parsed, checked
 * against the cost bounds and handed to one emitter. An error leaves as an exception, so the order
 * of these steps decides which of several faults the caller hears about. translate only moves that
 * work to a pool thread.
 */
#include "core/shader/WEShaderTranslator.h"

#include "core/shader/WEGLSLEmitter.h"
#include "core/shader/WELexer.h"
#include "core/shader/WEMSLEmitter.h"
#include "core/shader/WEShaderBounds.h"
#include "core/shader/WEShaderParser.h"
#include "core/shader/WEShaderPreprocessor.h"
#include "core/shader/WETranslatorPool.h"
#include "platform/base/Text.h"

namespace vorlith {

const std::map<std::string, std::int64_t>& WEShaderTranslator::implicitDefines() {
    static const std::map<std::string, std::int64_t> defines{{"HLSL", 1}};
    return defines;
}

const std::map<std::string, std::string>& WEShaderTranslator::fallbackRequirements() {
    static const std::map<std::string, std::string> requirements{
        {"LightingV1",
         "vec3 PerformLighting_V1(vec3 worldPos, vec3 albedo, vec3 normal, vec3 viewVector, vec3 specularTint, vec3 "
         "baseReflectance, float roughness, float metallic)\n{\n    return vec3(0.0, 0.0, 0.0);\n}"}};
    return requirements;
}

std::string WEShaderTranslator::upperCased(std::string_view key) { return platform::unicodeUppercased(key); }

WEShaderDeclarations WEShaderTranslator::scan(std::string_view vertex, std::string_view fragment,
                                              const TextSource& include) {
    // The same scanning steps as in translateOnThisThread, so the result matches the declarations
    // a translation works from. A refusal is not raised here.
    WEDeclarationScanner scanner(include, limits());
    scanner.scan(vertex, 0);
    scanner.scan(fragment, 0);
    scanner.addTestedFormats();
    return scanner.declarations();
}

WEShaderProgram WEShaderTranslator::translate(std::string_view vertex, std::string_view fragment,
                                              const std::map<std::string, std::int64_t>& combos,
                                              const TextSource& include, const TextSource& requirement,
                                              WEShaderLanguage language) {
    // The job writes through references to this frame, which holds because run returns only after
    // the job is done. An error in the job comes out of run, so the dereference below is reached
    // only with a program.
    std::optional<WEShaderProgram> program;
    WETranslatorPool::shared().run(
        [&] { program = translateOnThisThread(vertex, fragment, combos, include, requirement, language); });
    return std::move(*program);
}

WEShaderProgram WEShaderTranslator::translateOnThisThread(std::string_view vertex, std::string_view fragment,
                                                          const std::map<std::string, std::int64_t>& combos,
                                                          const TextSource& include, const TextSource& requirement,
                                                          WEShaderLanguage language) {
    WEDeclarationScanner scanner(include, limits());
    scanner.scan(vertex, 0);
    scanner.scan(fragment, 0);
    scanner.addTestedFormats();
    // A sampler fixing a slot beyond the last could pass every later step and still never
    // be bound: refuse the pair up front.
    if (scanner.refusal()) throw *scanner.refusal();

    // Later writes win: implicit defines, then declared defaults, then 0 for each format combo,
    // then the caller's values. With BLUR declared as 1 and a caller passing blur = 0, the result
    // is 0.
    std::map<std::string, std::int64_t> defines = implicitDefines();
    for (const auto& combo : scanner.combos()) defines.insert_or_assign(combo.name, combo.defaultValue);
    for (const auto& textureCombo : scanner.textureCombos()) {
        if (textureCombo.kind == WEShaderProgram::TextureCombo::Kind::format)
            defines.insert_or_assign(textureCombo.combo, 0);
    }
    // Keys that differ only in case fall together here. The map yields BLUR before blur, so the
    // value of blur stays.
    for (const auto& [key, value] : combos) defines.insert_or_assign(upperCased(key), value);
    std::map<std::string, std::string> defineTexts;
    for (const auto& [name, value] : defines) defineTexts.emplace(name, std::to_string(value));

    // The caller's text comes first, even when it is an empty string; only an absent one leads to
    // the fallback. The callback itself may be empty, and calling it then would throw.
    const TextSource resolver = [&requirement](const std::string& name) -> std::optional<std::string> {
        if (requirement) {
            if (auto text = requirement(name)) return text;
        }
        const auto& fallback = fallbackRequirements();
        if (const auto found = fallback.find(name); found != fallback.end()) return found->second;
        return std::nullopt;
    };

    // Each stage has its own preprocessor, starting from the same defines. Both run before either
    // parser, so a missing include in the fragment shader is reported ahead of a syntax error in
    // the vertex shader.
    WEShaderPreprocessor vertexPreprocessor(defineTexts, include, resolver, limits());
    vertexPreprocessor.process(vertex, "<main>", 0);
    WEShaderPreprocessor fragmentPreprocessor(defineTexts, include, resolver, limits());
    fragmentPreprocessor.process(fragment, "<main>", 0);

    // When both stages annotate the same uniform, the fragment shader's text replaces the vertex
    // shader's.
    std::map<std::string, std::string> annotations = vertexPreprocessor.uniformAnnotations();
    for (const auto& [name, text] : fragmentPreprocessor.uniformAnnotations()) annotations.insert_or_assign(name, text);

    WEShaderParser vertexParser(vertexPreprocessor.takeOutput(), WEShaderStage::vertex);
    WEShaderParser fragmentParser(fragmentPreprocessor.takeOutput(), WEShaderStage::fragment);
    WEParsedStage vertexStage = vertexParser.parse();
    WEParsedStage fragmentStage = fragmentParser.parse();
    // Before any text is written for a driver: what one invocation may cost is bounded here.
    WEShaderBounds::check(vertexStage);
    WEShaderBounds::check(fragmentStage);

    // The constants must be taken before the next statement moves the stages into the emitter.
    WEMSLEmitter::Constants vertexConstants = WEMSLEmitter::constants(vertexStage);
    WEMSLEmitter::Constants fragmentConstants = WEMSLEmitter::constants(fragmentStage);
    WEMSLEmitter emitter(std::move(vertexStage), std::move(fragmentStage), std::move(annotations),
                         std::move(vertexConstants), std::move(fragmentConstants));
    WEShaderProgram program = emitter.emit();
    // The GLSL is written from the same emitter after the Metal text and stored beside it.
    if (language == WEShaderLanguage::glsl450) program.glsl = WEGLSLEmitter(emitter).emit();
    program.combos = scanner.combos();
    program.textureCombos = scanner.textureCombos();
    // These are the final values, so they include HLSL and the caller's combos, even ones the pair
    // never declared.
    program.defines = std::move(defines);
    return program;
}

}  // namespace vorlith
