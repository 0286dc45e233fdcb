/*
 * Turns one text that holds several GLSL programs into SPIR-V modules, each with a checked list of
 * what it binds. splitGlslLibrary cuts the text at its entry lines and fills in name, stage and
 * text; compileGlslEntry then takes one entry at a time and fills in its words and interface.
 * readShaderInterface needs only the words and the stage, and it is where the binding rules are
 * enforced. What breaks a rule ends in a LibraryError, so an entry that comes back from
 * compileGlslEntry has passed them all.
 */
#include "platform/gpu/vulkan/GlslLibrary.h"

#include "platform/gpu/CommandLog.h"
#include "platform/gpu/GpuError.h"
#include "platform/gpu/RenderCommandEncoder.h"
#include "platform/gpu/VertexDescriptor.h"
#include "platform/gpu/vulkan/SpirvLoopBound.h"

#include <shaderc/shaderc.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

namespace vorlith::platform::gpu::vulkan {
namespace {

constexpr std::string_view libraryLine = "#pragma vorlith library glsl450";
// The space at the end is part of the match. A line with nothing after "entry" loses that space in
// trimmed, so it counts as ordinary text and not as an entry.
constexpr std::string_view entryPrefix = "#pragma vorlith entry ";
// Bounds on what one library may ask the compiler to do.
constexpr std::size_t maxLibraryBytes = std::size_t{4} << 20;
constexpr std::size_t maxEntries = 256;

std::string_view trimmed(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return line;
}

// Accepts 1 to 128 ASCII letters, digits and underscores, not starting with a digit: "quad_vertex"
// passes, "9lives" does not. The test for an empty name comes first because name[0] is read after
// it.
bool validName(std::string_view name) {
    if (name.empty() || name.size() > 128 || (name[0] >= '0' && name[0] <= '9')) return false;
    return std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// The line counts from 1 over the whole library, not within an entry, and the text takes the form
// "library:2: error: ...".
[[noreturn]] void fail(std::size_t line, const std::string& message) {
    throw LibraryError("library:" + logNumber(line) + ": error: " + message);
}

}  // namespace

std::vector<GlslEntry> splitGlslLibrary(std::string_view source) {
    // Checked before any text is copied. A library of exactly 4 MiB still passes.
    if (source.size() > maxLibraryBytes) throw LibraryError("the library is larger than 4 MiB");
    std::vector<GlslEntry> entries;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    // With <= an empty source still goes round once, as a single empty line, and is refused for
    // lacking the library line.
    while (start <= source.size()) {
        std::size_t end = source.find('\n', start);
        if (end == std::string_view::npos) end = source.size();
        const std::string_view raw = source.substr(start, end - start);
        const std::string_view line = trimmed(raw);
        ++lineNumber;
        if (lineNumber == 1) {
            if (line != libraryLine) fail(1, "a library starts with '" + std::string(libraryLine) + "'");
        } else if (line.starts_with(entryPrefix)) {
            const std::string_view rest = line.substr(entryPrefix.size());
            // For "vertex quad_vertex" the space is at 6, which gives the stage "vertex" and the
            // name "quad_vertex". Without a space the whole rest is the stage and the name stays
            // empty, which validName refuses; a second space would become part of the name and is
            // refused too.
            const std::size_t space = rest.find(' ');
            const std::string_view stageName = rest.substr(0, space);
            const std::string_view name = space == std::string_view::npos ? "" : rest.substr(space + 1);
            if (stageName != "vertex" && stageName != "fragment") {
                fail(lineNumber, "an entry is 'vertex' or 'fragment', not '" + std::string(stageName) + "'");
            }
            if (!validName(name)) fail(lineNumber, "'" + std::string(name) + "' is not an entry name");
            // Names are unique across both stages: a vertex f after a fragment f is a
            // redefinition.
            if (std::ranges::any_of(entries, [&](const GlslEntry& e) { return e.entry.name == name; })) {
                fail(lineNumber, "redefinition of '" + std::string(name) + "'");
            }
            // Tested before the push, so the 256th entry is accepted and the 257th is refused.
            if (entries.size() >= maxEntries) fail(lineNumber, "more than 256 entries");
            GlslEntry entry;
            entry.entry = {std::string(name), stageName == "vertex" ? ShaderStage::vertex : ShaderStage::fragment};
            entries.push_back(std::move(entry));
        } else if (!entries.empty()) {
            std::string& text = entries.back().text;
            // The untrimmed line is kept, and the entry line itself is not. The program's own
            // #version is thereby the first thing the compiler sees, as GLSL demands, and the
            // compiler's line numbers count from the line after the entry line.
            text.append(raw);
            text.push_back('\n');
        } else if (!line.empty()) {
            fail(lineNumber, "text before the first entry");
        }
        // The last line ends the loop here. When the source ends in a newline, that last line is
        // an empty one after it.
        if (end == source.size()) break;
        start = end + 1;
    }
    // A library with nothing but its first line gives an empty list and no error.
    return entries;
}

void compileGlslEntry(GlslEntry& entry) {
    // One compiler per thread: libraries are made on several workers at once.
    thread_local std::unique_ptr<shaderc_compiler, decltype(&shaderc_compiler_release)> compiler(
        shaderc_compiler_initialize(), &shaderc_compiler_release);
    std::unique_ptr<shaderc_compile_options, decltype(&shaderc_compile_options_release)> options(
        shaderc_compile_options_initialize(), &shaderc_compile_options_release);
    if (!compiler || !options) throw LibraryError("the shader compiler could not start");
    shaderc_compile_options_set_source_language(options.get(), shaderc_source_language_glsl);
    shaderc_compile_options_set_target_env(options.get(), shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_1);
    shaderc_compile_options_set_optimization_level(options.get(), shaderc_optimization_level_zero);
    // No includer is set: an #include in item text fails to compile instead of reading files.
    const shaderc_shader_kind kind =
        entry.entry.stage == ShaderStage::vertex ? shaderc_vertex_shader : shaderc_fragment_shader;
    // The entry's name is passed as the file name, so the compiler's messages start with it. The
    // function to start from is "main" in each program, whatever the entry is called.
    std::unique_ptr<shaderc_compilation_result, decltype(&shaderc_result_release)> result(
        shaderc_compile_into_spv(compiler.get(), entry.text.data(), entry.text.size(), kind, entry.entry.name.c_str(),
                                 "main", options.get()),
        &shaderc_result_release);
    if (!result) throw LibraryError("the shader compiler gave no result for " + entry.entry.name);
    if (shaderc_result_get_compilation_status(result.get()) != shaderc_compilation_status_success) {
        // The message belongs to the result, so it is copied into a string before the result is
        // released.
        throw LibraryError(std::string(shaderc_result_get_error_message(result.get())));
    }
    // The length is in bytes, while SPIR-V is made of 32-bit words: 1000 bytes become 250 words.
    const std::size_t length = shaderc_result_get_length(result.get());
    if (length % 4 != 0) throw LibraryError("the shader compiler gave malformed SPIR-V for " + entry.entry.name);
    std::vector<std::uint32_t> compiled(length / 4);
    std::memcpy(compiled.data(), shaderc_result_get_bytes(result.get()), length);
    // The interface is read from the words that are kept, after boundLoops, so the rules are
    // checked on the same module that the entry holds. If that check throws, spirv is already set
    // but interface is not.
    entry.spirv = boundLoops(compiled);
    entry.interface = readShaderInterface(entry.spirv, entry.entry.stage);
}

namespace {

// What a program may ask of the device: plain shading of what a draw binds. Everything
// else (pointers to memory, 64-bit integers for addresses, storage images, atomics, the
// kernel model) is refused, whatever the driver would allow.
bool allowedCapability(std::uint32_t capability) {
    enum : std::uint32_t {
        matrix = 0,
        shader = 1,
        imageGatherExtended = 25,
        minLod = 42,
        imageQuery = 50,
        derivativeControl = 51,
        interpolationFunction = 52,
    };
    switch (capability) {
        case matrix:
        case shader:
        case imageGatherExtended:
        case minLod:
        case imageQuery:
        case derivativeControl:
        case interpolationFunction: return true;
        // The list names what is allowed, so a capability that is not in it is refused until
        // someone adds it.
        default: return false;
    }
}

}  // namespace

// Works in two passes. The first walks the instructions and notes decorations, types, pointers and
// variables by id; the second judges each variable with those notes. A variable is thus judged
// with all its decorations known, wherever they stand in the module.
ShaderInterface readShaderInterface(std::span<const std::uint32_t> spirv, ShaderStage stage) {
    constexpr std::uint32_t magic = 0x07230203;
    enum : std::uint32_t {
        opExtension = 10,
        opCapability = 17,
        opTypeImage = 25,
        opTypeSampler = 26,
        opTypeSampledImage = 27,
        opTypeStruct = 30,
        opTypePointer = 32,
        opVariable = 59,
        opDecorate = 71,
        decorationLocation = 30,
        decorationBinding = 33,
        decorationDescriptorSet = 34,
        storageUniformConstant = 0,
        storageInput = 1,
        storageUniform = 2,
        storageOutput = 3,
        storagePushConstant = 9,
        storageStorageBuffer = 12,
    };
    // A module starts with a header of five words, the first of which is the magic number. The
    // size is tested first so that spirv[0] exists.
    if (spirv.size() < 5 || spirv[0] != magic) throw LibraryError("malformed SPIR-V");
    std::map<std::uint32_t, std::uint32_t> bindingOf, setOf, locationOf, typeOpcode;
    std::map<std::uint32_t, std::uint32_t> pointee;
    struct Variable {
        std::uint32_t id;
        std::uint32_t type;
        std::uint32_t storage;
    };
    std::vector<Variable> variables;
    for (std::size_t at = 5; at < spirv.size();) {
        // An instruction's first word holds its length in words in the upper half and its opcode
        // in the lower: 0x00040047 is four words of opcode 71, a decoration.
        const std::uint32_t opcode = spirv[at] & 0xFFFF;
        const std::uint32_t count = spirv[at] >> 16;
        // A length of zero would keep the loop in place for ever, and one past the end would read
        // beyond the module.
        if (count == 0 || at + count > spirv.size()) throw LibraryError("malformed SPIR-V");
        const std::span<const std::uint32_t> words = spirv.subspan(at, count);
        if (opcode == opCapability && count >= 2 && !allowedCapability(words[1])) {
            throw LibraryError("the " + std::string(toString(stage)) + " program needs SPIR-V capability " +
                               logNumber(words[1]) + ", which this device does not offer");
        }
        // Refuses every extension by name or not. The import of GLSL's built-in functions has an
        // opcode of its own and is not caught here.
        if (opcode == opExtension) {
            throw LibraryError("the " + std::string(toString(stage)) +
                               " program needs a SPIR-V extension, which this device does not offer");
        }
        if (opcode == opDecorate && count >= 4) {
            if (words[2] == decorationBinding) bindingOf[words[1]] = words[3];
            if (words[2] == decorationDescriptorSet) setOf[words[1]] = words[3];
            if (words[2] == decorationLocation) locationOf[words[1]] = words[3];
        } else if ((opcode == opTypeImage || opcode == opTypeSampler || opcode == opTypeSampledImage ||
                    opcode == opTypeStruct) &&
                   count >= 2) {
            typeOpcode[words[1]] = opcode;
            // A storage image would be written, a texel buffer or input attachment is bound
            // as no texture is: only sampled images are textures.
            constexpr std::uint32_t dimBuffer = 5, dimSubpassData = 6, sampledImage = 1;
            // The length is tested first, since words[3] and words[7] are read after it. Opcode 0
            // matches no kind of resource below, so a variable of such a type is refused at its
            // binding.
            if (opcode == opTypeImage &&
                (count < 9 || words[3] == dimBuffer || words[3] == dimSubpassData || words[7] != sampledImage)) {
                typeOpcode[words[1]] = 0;
            }
        } else if (opcode == opTypePointer && count >= 4) {
            pointee[words[1]] = words[3];
        } else if (opcode == opVariable && count >= 4) {
            // The instruction gives the type before the id, so the words change places here.
            variables.push_back({words[2], words[1], words[3]});
        }
        at += count;
    }
    // Each stage has a descriptor set to itself, so both may use the same binding numbers.
    const std::uint32_t ownSet = stage == ShaderStage::vertex ? 0 : 1;
    const std::string stageName(toString(stage));
    ShaderInterface interface;
    for (const Variable& variable : variables) {
        // Built-ins such as gl_Position have no location; they pass both tests and are skipped
        // further down. Both lists are filled for either stage, in the order of the variables and
        // unsorted.
        const auto location = locationOf.find(variable.id);
        if (variable.storage == storageInput && location != locationOf.end()) {
            interface.inputLocations.push_back(location->second);
            continue;
        }
        if (variable.storage == storageOutput && location != locationOf.end()) {
            interface.outputLocations.push_back(location->second);
            continue;
        }
        if (variable.storage == storagePushConstant) {
            throw LibraryError("the " + stageName + " program uses push constants, which this device does not bind");
        }
        if (variable.storage != storageUniformConstant && variable.storage != storageUniform &&
            variable.storage != storageStorageBuffer) {
            continue;
        }
        const auto binding = bindingOf.find(variable.id);
        const auto set = setOf.find(variable.id);
        if (binding == bindingOf.end() || set == setOf.end()) {
            throw LibraryError("a resource of the " + stageName + " program has no set and binding");
        }
        if (set->second != ownSet) {
            throw LibraryError("the " + stageName + " program binds set " + logNumber(set->second) +
                               "; its resources are in set " + logNumber(ownSet));
        }
        const std::uint32_t number = binding->second;
        // Goes from the variable's pointer type to the type pointed to, and from there to its
        // opcode. An array of textures is not among the noted types, so it gives 0 and is refused.
        const auto typeIt = pointee.find(variable.type);
        const std::uint32_t kind =
            typeIt == pointee.end() ? 0 : (typeOpcode.contains(typeIt->second) ? typeOpcode[typeIt->second] : 0);
        // The number decides which kind must be there. Binding 33 must be a separate texture, so a
        // combined sampler2D is refused, and a uniform block fails at binding 0 because only
        // storage buffers fit there.
        bool fits = false;
        if (number < maxBufferIndex + 1) {
            fits = variable.storage == storageStorageBuffer;
        } else if (number >= firstTextureBinding && number <= firstTextureBinding + maxTextureIndex) {
            fits = variable.storage == storageUniformConstant && kind == opTypeImage;
        } else if (number >= firstSamplerBinding && number <= firstSamplerBinding + maxSamplerIndex) {
            fits = variable.storage == storageUniformConstant && kind == opTypeSampler;
        }
        if (!fits) {
            throw LibraryError("binding " + logNumber(number) + " of the " + stageName +
                               " program is not a buffer block (0...30), texture2D (32...62) or sampler (64...79)");
        }
        interface.bindings.push_back(number);
    }
    // Sorting puts equal numbers side by side, where one look at neighbours finds them: 33, 0, 33
    // becomes 0, 33, 33. GLSL itself lets two variables share a binding; here that is an error.
    std::ranges::sort(interface.bindings);
    if (std::ranges::adjacent_find(interface.bindings) != interface.bindings.end()) {
        throw LibraryError("the " + stageName + " program binds one binding twice");
    }
    return interface;
}

}  // namespace vorlith::platform::gpu::vulkan
