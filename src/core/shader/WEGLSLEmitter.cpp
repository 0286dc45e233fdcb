#include "core/shader/WEGLSLEmitter.h"

#include "core/shader/WEBodyEmitter.h"
#include "core/shader/WEGLSLPrelude.h"
#include "core/shader/WEMSLNames.h"
#include "core/shader/WEReservedWords.h"
#include "core/shader/WEShaderTextureKind.h"

#include <algorithm>
#include <set>

namespace vorlith {
namespace {

using Scalar = WEShaderType::Scalar;

std::string glslJoined(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) text += ", ";
        text += parts[index];
    }
    return text;
}

// The literal's form matches the scalar type, with "0u" for unsigned values. Every scalar not
// listed falls to "0.0".
std::string glslZero(Scalar scalar) {
    switch (scalar) {
        case Scalar::int_: return "0";
        case Scalar::uint: return "0u";
        case Scalar::bool_: return "false";
        default: return "0.0";
    }
}

// Picks out the varyings that must not be interpolated, which stage marks as flat.
bool glslInteger(const WEShaderType& type) { return type.scalar == Scalar::int_ || type.scalar == Scalar::uint; }

// A declared type in GLSL: numeric types by GLSL's name, structures by their own.
std::string glslTypeName(const std::string& name) {
    // Numeric names are tried first, so that a type is spelled in GLSL's way whichever spelling
    // parse accepted. Void is neither numeric nor a structure and must pass without going through
    // weGLSLName.
    if (const auto numeric = WEShaderType::parse(name)) return numeric->glsl();
    if (name == "void") return name;
    return weGLSLName(name);
}

}  // namespace

// Each stage's text begins with its own #version line, so the result is two separate shaders and
// not one. The entry lines mark where each begins.
std::string WEGLSLEmitter::emit() const {
    std::string text = "#pragma vorlith library glsl450\n";
    text += "#pragma vorlith entry vertex " + std::string(WEShaderProgram::vertexFunctionName) + "\n";
    text += stage(interface_.vertex_);
    text += "#pragma vorlith entry fragment " + std::string(WEShaderProgram::fragmentFunctionName) + "\n";
    text += stage(interface_.fragment_);
    return text;
}

// Follows the same rules as the Metal emitter's convert, with GLSL type names. A uint pair turned
// into four floats becomes "vec4(e, 0.0, 0.0)", and four floats cut to one become "float(e.x)".
// Equal types return the expression untouched.
std::string WEGLSLEmitter::convert(const std::string& expression, const WEShaderType& from, const WEShaderType& to) {
    const WEShaderType target{to.scalar, 1, to.rows};
    if (from.rows == to.rows) return from.scalar == to.scalar ? expression : target.glsl() + "(" + expression + ")";
    if (to.rows < from.rows) {
        return target.glsl() + "(" + expression + "." +
               std::string("xyzw").substr(0, static_cast<std::size_t>(to.rows)) + ")";
    }
    std::string text = target.glsl() + "(" + expression;
    for (std::int64_t index = from.rows; index < to.rows; ++index) text += ", " + glslZero(to.scalar);
    return text + ")";
}

// Builds one complete shader. The order matters: the interface is written first and fills the
// prologue and epilogue, declarations then adds the global initializers, and main comes last, when
// both strings are complete.
std::string WEGLSLEmitter::stage(const WEParsedStage& stage) const {
    const bool isVertex = stage.stage == WEShaderStage::vertex;
    const WEShaderProgram::Stages bit =
        isVertex ? WEShaderProgram::Stages::vertex() : WEShaderProgram::Stages::fragment();
    // Each stage has a descriptor set of its own, so the uniform buffer and any sampler used by
    // both stages can keep the same binding number in each.
    const std::string set = isVertex ? "0" : "1";
    const std::string stageWord(toString(stage.stage));
    const WETypeContext context = interface_.typeContext(stage);
    std::string text = "#version 450\n";
    text += WEGLSLPrelude::text();
    if (!isVertex) text += WEGLSLPrelude::fragmentText();

    std::string prologue;
    // The uniform block at the Metal layout's offsets; Booleans are stored as uint.
    std::vector<const WEMSLEmitter::UniformInfo*> used;
    for (const auto& uniform : interface_.uniforms_) {
        if (uniform.stages.contains(bit)) used.push_back(&uniform);
    }
    // GLSL does not allow a block without members, so a stage that uses no uniform gets no block.
    if (!used.empty()) {
        // With std430 an array of floats keeps a stride of 4 bytes, where std140 would round it up
        // to 16. GLSL also rejects an offset that falls before the end of the previous member, so
        // uniforms_ has to be in rising offset order.
        text += "layout(std430, set = " + set + ", binding = " + std::to_string(WEShaderProgram::uniformBufferIndex) +
                ") readonly buffer WEUniforms {\n";
        for (const auto* uniform : used) {
            if (uniform->type.scalar == Scalar::half) {
                throw WEShaderError("uniform " + uniform->name + ": half-precision uniforms have no Vulkan layout");
            }
            const std::string name = weGLSLName(uniform->name);
            const std::string count = uniform->arrayCount ? "[" + std::to_string(*uniform->arrayCount) + "]" : "";
            if (uniform->type.scalar == Scalar::bool_) {
                // GLSL has no Boolean members in buffer blocks, so the stored type swaps the
                // scalar for uint and keeps the shape. The _we_b_ prefix leaves the uniform's own
                // name free for the Boolean global declared below.
                const WEShaderType stored{Scalar::uint, uniform->type.columns, uniform->type.rows};
                text += "    layout(offset = " + std::to_string(uniform->offset) + ") " + stored.glsl() + " _we_b_" +
                        name + count + ";\n";
                continue;
            }
            text += "    layout(offset = " + std::to_string(uniform->offset) + ") " + uniform->type.glsl() + " " +
                    name + count + ";\n";
        }
        text += "};\n";
        // Boolean uniforms are given a second declaration as globals under their own names, filled
        // in the prologue, so the shader's code can go on using them as Booleans.
        for (const auto* uniform : used) {
            if (uniform->type.scalar != Scalar::bool_) continue;
            const std::string name = weGLSLName(uniform->name);
            const std::string count = uniform->arrayCount ? "[" + std::to_string(*uniform->arrayCount) + "]" : "";
            text += uniform->type.glsl() + " " + name + count + ";\n";
            const std::string stored = "_we_b_" + name;
            const auto assign = [&](const std::string& suffix) {
                // Any nonzero stored value counts as true. A vector needs notEqual, which compares
                // by component, because != on two vectors gives a single Boolean. A two-component
                // flag becomes "notEqual(_we_b_flag, uvec2(0u))", a scalar one "(_we_b_flag !=
                // 0u)".
                const std::string value = uniform->type.rows >= 2
                                              ? "notEqual(" + stored + suffix + ", " +
                                                    WEShaderType{Scalar::uint, 1, uniform->type.rows}.glsl() + "(0u))"
                                              : "(" + stored + suffix + " != 0u)";
                prologue += "    " + name + suffix + " = " + value + ";\n";
            };
            if (uniform->arrayCount) {
                // notEqual does not accept arrays, so each element gets its own assignment: a
                // count of 2 writes flag[0] and flag[1].
                for (std::int64_t index = 0; index < *uniform->arrayCount; ++index) {
                    assign("[" + std::to_string(index) + "]");
                }
            } else {
                assign("");
            }
        }
    }
    // Textures and sampler states, a pair per shader sampler, combined where they are read.
    for (const auto& sampler : interface_.samplers_) {
        if (!sampler.stages.contains(bit)) continue;
        const std::string name = weGLSLName(sampler.name);
        // Texture and sampler state share the sampler's index but start from different bases,
        // which keeps their bindings apart within the set. The _we_t and _we_s endings are the
        // same ones signature gives to sampler parameters.
        text += "layout(set = " + set + ", binding = " + std::to_string(textureBindingBase + sampler.index) +
                ") uniform " + std::string(glslTextureType(sampler.kind)) + " " + name + "_we_t;\n";
        text += "layout(set = " + set + ", binding = " + std::to_string(samplerBindingBase + sampler.index) +
                ") uniform " + std::string(glslSamplerState(sampler.kind)) + " " + name + "_we_s;\n";
    }
    // Stage inputs and outputs.
    std::string epilogue;
    if (isVertex) {
        std::int64_t stride = 0;
        for (const auto& attribute : interface_.collectAttributes(stride)) {
            const auto declared = std::find_if(stage.attributes.begin(), stage.attributes.end(),
                                               [&](const auto& variable) { return variable.name == attribute.name; });
            const WEShaderType metal = *WEShaderType::parse(declared->type);
            // The real input carries the _we_a_ prefix and is copied into a global with the
            // attribute's own name. GLSL inputs are read-only, while the global can be changed by
            // the shader's code.
            text += "layout(location = " + std::to_string(attribute.index) + ") in " + metal.glsl() + " _we_a_" +
                    weGLSLName(attribute.name) + ";\n";
            prologue += "    " + weGLSLName(attribute.name) + " = _we_a_" + weGLSLName(attribute.name) + ";\n";
        }
    }
    // Both stages walk the same varying table in the same order and count one location for each
    // flattened member, which is what makes outputs and inputs meet. A vec2 followed by an array
    // of three floats takes location 0, then 1, 2 and 3. Skipping a member in one stage alone
    // would shift everything after it.
    std::int64_t location = 0;
    for (const auto& varying : interface_.varyings_) {
        const auto members = interface_.flattened(varying);
        for (std::size_t index = 0; index < members.size(); ++index) {
            const auto& member = members[index];
            const std::string variable = "_we_v_" + member.name;
            // Integer fragment inputs must be flat in GLSL, since they cannot be interpolated. The
            // qualifier is written in both stages so that the two declarations agree.
            text += "layout(location = " + std::to_string(location++) + ") " +
                    (glslInteger(member.type) ? "flat " : "") + (isVertex ? "out " : "in ") + member.type.glsl() + " " +
                    variable + ";\n";
            if (!isVertex) continue;
            const std::string name = weGLSLName(varying.name);
            // The fragment stage still declares this location as an input, so the vertex stage has
            // to write something. A vec3 gets "vec3(0.0)".
            if (!varying.fromVertex) {
                epilogue +=
                    "    " + variable + " = " + member.type.glsl() + "(" + glslZero(member.type.scalar) + ");\n";
            } else if (!varying.arrayCount && varying.type.columns < 2) {
                epilogue += "    " + variable + " = " + name + ";\n";
            } else {
                epilogue += "    " + variable + " = " + name + "[" + std::to_string(index) + "];\n";
            }
        }
    }
    if (!isVertex) {
        std::set<std::string> seen;
        for (const auto& variable : stage.varyings) {
            // The first declaration of a repeated varying sets the type to convert to. Loading it
            // again would only repeat the assignments.
            if (!seen.insert(variable.name).second) continue;
            const auto info = std::find_if(
                interface_.varyings_.begin(), interface_.varyings_.end(),
                [&](const WEMSLEmitter::VaryingInfo& candidate) { return candidate.name == variable.name; });
            const auto declared = WEShaderType::parse(variable.type);
            if (info == interface_.varyings_.end() || !declared) continue;
            const std::string name = weGLSLName(variable.name);
            const auto members = interface_.flattened(*info);
            // A single member needs no subscript. Arrays and matrices continue below, with one
            // assignment for each element or column.
            if (!info->arrayCount && info->type.columns < 2) {
                prologue += "    " + name + " = " + convert("_we_v_" + members[0].name, info->type, *declared) + ";\n";
                continue;
            }
            WEShaderType element = *declared;
            // A matrix arrives column by column, so the conversion target is one column: for a
            // mat3, name[0] to name[2] each receive a vec3.
            if (info->type.columns >= 2) element.columns = 1;
            for (std::size_t index = 0; index < members.size(); ++index) {
                prologue += "    " + name + "[" + std::to_string(index) +
                            "] = " + convert("_we_v_" + members[index].name, members[index].type, element) + ";\n";
            }
        }
        text += "layout(location = 0) out vec4 _we_colour;\n";
        // Only the first output reaches the colour. A vec3 gains a zero as its fourth component,
        // and a vec4 passes through convert unchanged.
        if (!stage.outputs.empty()) {
            const auto& output = stage.outputs.front();
            const std::string value = weGLSLName(output.name);
            const auto type = WEShaderType::parse(output.type);
            if (type && type->columns < 2 && !output.arraySize) {
                epilogue += "    _we_colour = " + convert(value, *type, WEShaderType{Scalar::float_, 1, 4}) + ";\n";
            } else {
                epilogue += "    _we_colour = vec4(" + value + ");\n";
            }
        } else {
            // This global is declared in declarations and starts at zero, so the colour has a
            // defined value even when the shader writes none.
            epilogue += "    _we_colour = _we_FragColor;\n";
        }
    }
    // Throwing here abandons the whole emit call, so no text for either stage is returned.
    if (stage.usedIdentifiers.contains("gl_ViewportIndex")) {
        throw WEShaderError(stageWord + " shader: gl_ViewportIndex has no GLSL form here");
    }
    // Must come after the input loads are in the prologue, since it appends initializers that may
    // use them, and before main is written out from that prologue.
    text += declarations(stage, context, prologue);

    // All signatures are written before any body, so a function can call one that is defined
    // further down. The set keeps an identical signature from being declared twice, while
    // overloads differ in their text and each get a prototype.
    std::set<std::string> prototypes;
    for (const auto& fn : stage.functions) {
        const std::string written = signature(fn, stage);
        if (prototypes.insert(written).second) text += written + ";\n";
    }
    for (const auto& fn : stage.functions) text += function(fn, stage, context);
    text += "void main()\n{\n" + prologue + "    _we_main();\n" + epilogue + "}\n";
    return text;
}

// The structures and the stage's state as globals: attributes, varyings, outputs and the
// shader's own globals. Initializers that are not constants run first in main.
std::string WEGLSLEmitter::declarations(const WEParsedStage& stage, const WETypeContext& context,
                                        std::string& prologue) const {
    const std::string stageWord(toString(stage.stage));
    std::string text;
    std::set<std::string> defined;
    for (const auto& definition : stage.structs) {
        text += "struct " + weGLSLName(definition.name) + " {\n";
        for (const auto& field : definition.fields) {
            (void)WEMSLEmitter::fieldType(stage, definition, field, defined);
            text += "    " + glslTypeName(field.type) + " " + weGLSLName(field.name);
            if (const auto count = interface_.arrayCount(field.arraySize, stage,
                                                         "struct " + definition.name + ": field " + field.name)) {
                text += "[" + std::to_string(*count) + "]";
            }
            text += ";\n";
        }
        text += "};\n";
        // Added only after its fields are written, so fieldType sees just the structures that came
        // before and never the one being defined.
        defined.insert(definition.name);
    }
    const auto suffix = [&](const WEParsedStage::Variable& variable) {
        const auto count = interface_.variableCount(variable, stage);
        return count ? "[" + std::to_string(*count) + "]" : std::string();
    };
    const auto& used = stage.usedIdentifiers;
    // One set covers attributes, outputs, varyings and globals, and the first declaration of a
    // name wins. A global that repeats a varying's name is dropped together with its initializer.
    std::set<std::string> declared;
    const auto plain = [&](const WEParsedStage::Variable& variable) {
        if (!declared.insert(variable.name).second) return;
        text += glslTypeName(variable.type) + " " + weGLSLName(variable.name) + suffix(variable) + ";\n";
    };
    if (stage.stage == WEShaderStage::vertex) {
        for (const auto& attribute : stage.attributes) {
            // An attribute the stage never mentions gets no global. The prologue assigns to the
            // attributes that collectAttributes returns, so the two selections have to agree or
            // main would name something undeclared.
            if (used.contains(attribute.name)) plain(attribute);
        }
    } else {
        text += "vec4 _we_FragColor = vec4(0.0);\n";
        // Outputs are ordinary globals here, so any function can read or write them, and the
        // epilogue copies the first one out at the end.
        for (const auto& output : stage.outputs) plain(output);
    }
    for (const auto& varying : stage.varyings) plain(varying);
    for (const auto& global : stage.globals) {
        if (!declared.insert(global.name).second) continue;
        const std::string name = weGLSLName(global.name);
        const std::string type = glslTypeName(global.type);
        if (!global.initializer) {
            text += type + " " + name + suffix(global) + ";\n";
            continue;
        }
        WEBodyEmitter emitter(context, WEShaderLanguage::glsl450);
        // The declared type, when the context knows it, guides how the initializer is written.
        // Otherwise it stays empty and the emitter works without it.
        std::optional<WEGType> wanted;
        if (const auto found = context.globals.find(global.name); found != context.globals.end())
            wanted = found->second;
        std::string value;
        try {
            value = emitter.initializer(*global.initializer, wanted);
        } catch (const WEShaderError& error) {
            throw WEShaderError(stageWord + " shader: global " + global.name + ": " + error.message());
        }
        // A constant stays one when its value is: its initializer names no other state.
        bool constant = global.qualifiers.contains("const");
        // GLSL accepts a const global only if its value is a constant expression. A token that
        // names a known global which is not itself a constant therefore clears the flag, while one
        // built from literals and other constants keeps it.
        for (const auto& token : *global.initializer) {
            if (token.isIdentifier() && context.globals.contains(token.text) &&
                !context.constants.contains(token.text)) {
                constant = false;
            }
        }
        if (constant) {
            text += "const " + type + " " + name + suffix(global) + " = " + value + ";\n";
        } else {
            // The declaration loses its const, since the value is assigned in main. Assignments
            // are appended in declaration order, so a later global can read an earlier one. A
            // global without the const qualifier takes this path even when its initializer is a
            // plain literal.
            text += type + " " + name + suffix(global) + ";\n";
            prologue += "    " + name + " = " + value + ";\n";
        }
    }
    return text;
}

// The prototype and the definition both take their text from here, so they cannot drift apart.
std::string WEGLSLEmitter::signature(const WEParsedStage::Function& fn, const WEParsedStage& stage) const {
    std::vector<std::string> parameters;
    for (const auto& parameter : fn.parameters) {
        std::string written;
        switch (parameter.direction) {
            // Only in parameters carry const, as GLSL does not allow it together with out or
            // inout.
            case WEParsedStage::Parameter::Direction::in: written = parameter.isConst ? "const " : ""; break;
            case WEParsedStage::Parameter::Direction::out: written = "out "; break;
            case WEParsedStage::Parameter::Direction::inout: written = "inout "; break;
        }
        if (const auto kind = parseTextureKind(parameter.type)) {
            // A sampler parameter is its texture and its sampler state.
            const std::string name = weGLSLName(parameter.name);
            // One parameter turns into two, so any call has to pass the texture and the sampler
            // state in this order. The qualifier is repeated because each half is a parameter in
            // its own right.
            parameters.push_back(written + std::string(glslTextureType(*kind)) + " " + name + "_we_t, " + written +
                                 std::string(glslSamplerState(*kind)) + " " + name + "_we_s");
            continue;
        }
        written += glslTypeName(parameter.type) + " " + weGLSLName(parameter.name);
        if (parameter.arraySize) {
            // An array written with empty brackets has no size to print, so it is refused with the
            // stage, function and parameter named.
            if (parameter.arraySize->empty()) {
                throw WEShaderError(std::string(toString(stage.stage)) + " shader: " + fn.name + ": parameter " +
                                    parameter.name + " needs a fixed array size");
            }
            written += "[" +
                       std::to_string(*interface_.arrayCount(parameter.arraySize, stage,
                                                             fn.name + ": parameter " + parameter.name)) +
                       "]";
        }
        parameters.push_back(written);
    }
    // The shader's main is renamed because the generated main takes that name and calls _we_main
    // between loading inputs and storing results.
    return glslTypeName(fn.returnType) + " " + (fn.name == "main" ? std::string("_we_main") : weGLSLName(fn.name)) +
           "(" + glslJoined(parameters) + ")";
}

std::string WEGLSLEmitter::function(const WEParsedStage::Function& fn, const WEParsedStage& stage,
                                    const WETypeContext& context) const {
    WEBodyEmitter::Parameters parameters;
    for (const auto& parameter : fn.parameters) {
        std::optional<WEGType> type = context.type(parameter.type);
        // An unsized array is passed over without an error here, because stage has already called
        // signature for every function and that call throws for it.
        if (type && parameter.arraySize && !parameter.arraySize->empty()) {
            type = WEGType::makeArray(*type, interface_.arrayCount(parameter.arraySize, stage, parameter.name));
        }
        parameters.emplace_back(parameter.name, type);
    }
    WEBodyEmitter emitter(context, WEShaderLanguage::glsl450);
    std::string body;
    try {
        body = emitter.function(fn.body, parameters, context.type(fn.returnType));
    } catch (const WEShaderError& error) {
        // Rethrown with the stage and function in front, since the body emitter's message alone
        // would not say where the error arose.
        throw WEShaderError(std::string(toString(stage.stage)) + " shader: " + fn.name + ": " + error.message());
    }
    // GLSL passes arrays by value, so an input array that the body changes needs none of the
    // copying the Metal version adds.
    return signature(fn, stage) + "\n" + body + "\n";
}

}  // namespace vorlith
