#include "testing/GlslCompileCheck.h"

#include <shaderc/shaderc.hpp>

namespace vorlith::testing {

GlslCompileCheck::Result GlslCompileCheck::compile(std::string_view source, Stage stage, const std::string& name) {
    const shaderc::Compiler compiler;
    shaderc::CompileOptions options;
    options.SetTargetEnvironment(shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_1);
    options.SetSourceLanguage(shaderc_source_language_glsl);
    const shaderc::SpvCompilationResult compiled = compiler.CompileGlslToSpv(
        source.data(), source.size(), stage == Stage::vertex ? shaderc_vertex_shader : shaderc_fragment_shader,
        name.c_str(), "main", options);
    Result result;
    result.ok = compiled.GetCompilationStatus() == shaderc_compilation_status_success;
    if (!result.ok) {
        result.diagnostics = name + ": " + compiled.GetErrorMessage();
    } else {
        // A success adds exactly one module, which is why checkLibrary may take spirv.front()
        // without looking.
        result.spirv.emplace_back(compiled.cbegin(), compiled.cend());
    }
    return result;
}

std::vector<GlslCompileCheck::Entry> GlslCompileCheck::entries(std::string_view library) {
    constexpr std::string_view libraryLine = "#pragma vorlith library glsl450\n";
    constexpr std::string_view entryLine = "#pragma vorlith entry ";
    std::vector<Entry> found;
    // The constant includes the newline, so a first line ending in a carriage return and newline
    // does not match.
    if (!library.starts_with(libraryLine)) return found;
    std::size_t at = libraryLine.size();
    while (at < library.size()) {
        if (library.substr(at).starts_with(entryLine)) {
            // Without a final newline find gives npos; min turns that into the text's size, and
            // stepping past it ends the loop.
            const std::size_t lineEnd = std::min(library.find('\n', at), library.size());
            const std::string_view words = library.substr(at + entryLine.size(), lineEnd - at - entryLine.size());
            Entry entry;
            // "vertex main0" gives the vertex stage and the name main0; any other first word
            // counts as fragment.
            entry.stage = words.starts_with("vertex ") ? Stage::vertex : Stage::fragment;
            entry.name = std::string(words.substr(words.find(' ') + 1));
            found.push_back(std::move(entry));
            at = lineEnd + 1;
            continue;
        }
        const std::size_t lineEnd = std::min(library.find('\n', at), library.size());
        // Lines ahead of the first entry belong to none and are dropped.
        if (!found.empty()) found.back().source += std::string(library.substr(at, lineEnd + 1 - at));
        at = lineEnd + 1;
    }
    return found;
}

GlslCompileCheck::Result GlslCompileCheck::checkLibrary(std::string_view library) {
    Result all;
    const std::vector<Entry> list = entries(library);
    if (list.empty()) {
        all.diagnostics = "not a GLSL library with entries";
        return all;
    }
    all.ok = true;
    for (const Entry& entry : list) {
        Result one = compile(entry.source, entry.stage, entry.name);
        if (!one.ok) {
            // The loop goes on after a failure to gather the messages of all failing entries. The
            // modules in spirv then no longer line up with the entries by index.
            all.ok = false;
            all.diagnostics += one.diagnostics;
            continue;
        }
        all.spirv.push_back(std::move(one.spirv.front()));
    }
    return all;
}

}  // namespace vorlith::testing
