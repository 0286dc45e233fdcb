// The two Metal entry functions, which build a stage structure, copy the stage inputs in
// and the results out, and the member functions made of the shader's own functions.
#include "core/shader/WEBodyEmitter.h"
#include "core/shader/WEMSLEmitter.h"
#include "core/shader/WEMSLNames.h"
#include "core/shader/WEReservedWords.h"

#include <algorithm>

namespace vorlith {
namespace {

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) text += ", ";
        text += parts[index];
    }
    return text;
}

// An empty value list must give "WEVertexStage _we_s;" and not "WEVertexStage _we_s();", which C++
// rules, and so Metal, read as the declaration of a function instead of an object.
std::string construction(const std::string& structName, const std::vector<std::string>& values) {
    return "    " + structName + " _we_s" + (values.empty() ? std::string(";\n") : "(" + joined(values) + ");\n");
}

}  // namespace

// Each matching sampler adds two entry parameters but one constructor value, because the value is
// a record that wraps the texture and its sampler state. For index 3 the parameters are _we_t3 at
// texture(3) and _we_s3 at sampler(3), and the value ends in "{_we_t3, _we_s3}". Values keep the
// order of samplers_ and are passed by position, so the stage structure's constructor has to take
// its samplers in that same order.
std::pair<std::vector<std::string>, std::vector<std::string>> WEMSLEmitter::samplerArguments(std::int64_t bit) const {
    std::vector<std::string> parameters;
    std::vector<std::string> values;
    for (const auto& sampler : samplers_) {
        // A sampler read by both stages passes this test in both entries and keeps the same slot
        // number in each.
        if ((sampler.stages.rawValue & bit) == 0) continue;
        const std::string slot = std::to_string(sampler.index);
        parameters.push_back(std::string(mslTextureType(sampler.kind)) + " _we_t" + slot + " [[texture(" + slot +
                             ")]]");
        parameters.push_back("sampler _we_s" + slot + " [[sampler(" + slot + ")]]");
        values.push_back(std::string(mslSamplerRecord(sampler.kind)) + "{_we_t" + slot + ", _we_s" + slot + "}");
    }
    return {parameters, values};
}

std::string WEMSLEmitter::vertexEntry(const std::vector<WEShaderProgram::Attribute>& attributes,
                                      bool usesViewport) const {
    std::vector<std::string> parameters;
    std::vector<std::string> values;
    // Without attributes the entry takes no stage_in argument, so nothing in the text refers to
    // _we_in.
    if (!attributes.empty()) parameters.emplace_back("WEVertexInput _we_in [[stage_in]]");
    const auto usesUniforms = [&](WEShaderProgram::Stages bit) {
        return std::any_of(uniforms_.begin(), uniforms_.end(),
                           [&](const UniformInfo& info) { return info.stages.contains(bit); });
    };
    // The uniform buffer goes into the values before any sampler, which fixes the constructor
    // order as uniforms first, then samplers. A stage that reads no uniform gets neither the
    // parameter nor the value.
    if (usesUniforms(WEShaderProgram::Stages::vertex())) {
        parameters.push_back("constant WEUniforms& _we_u [[buffer(" +
                             std::to_string(WEShaderProgram::uniformBufferIndex) + ")]]");
        values.emplace_back("_we_u");
    }
    auto [samplerParameters, samplerValues] = samplerArguments(WEShaderProgram::Stages::vertexBit);
    parameters.insert(parameters.end(), samplerParameters.begin(), samplerParameters.end());
    values.insert(values.end(), samplerValues.begin(), samplerValues.end());
    // The two built-in indices are not constructor values. They arrive as entry parameters and are
    // assigned to members below, and the same flag guards both places so that one never appears
    // without the other.
    const bool usesVertexID = vertex_.usedIdentifiers.contains("gl_VertexID");
    const bool usesInstanceID = vertex_.usedIdentifiers.contains("gl_InstanceID");
    if (usesVertexID) parameters.emplace_back("uint _we_vid [[vertex_id]]");
    if (usesInstanceID) parameters.emplace_back("uint _we_iid [[instance_id]]");

    std::string text =
        "\nvertex WEVaryings we_vertex(" + joined(parameters) + ") {\n" + construction("WEVertexStage", values);
    // Inputs are copied before _we_main is called, since the shader's code reads them as members
    // of the stage structure and not as entry parameters.
    for (const auto& attribute : attributes) {
        const std::string name = weMetalName(attribute.name);
        text += "    _we_s." + name + " = _we_in." + name + ";\n";
    }
    if (usesVertexID) text += "    _we_s.gl_VertexID = _we_vid;\n";
    if (usesInstanceID) text += "    _we_s.gl_InstanceID = _we_iid;\n";
    text += "    _we_s._we_main();\n    WEVaryings _we_o;\n    _we_o.gl_Position = _we_s.gl_Position;\n";
    for (const auto& varying : varyings_) {
        const std::string name = weMetalName(varying.name);
        // A varying is split into one output member for each array element or matrix column, and
        // the position in the list doubles as the subscript. An array of three gives members 0, 1
        // and 2, filled from name[0], name[1] and name[2]. A plain scalar or vector has a single
        // member and is copied with no subscript.
        const auto members = flattened(varying);
        for (std::size_t index = 0; index < members.size(); ++index) {
            const std::string& member = members[index].name;
            // The stage structure has no value to offer for a varying the vertex shader does not
            // provide, so the output member is zeroed to keep the fragment input defined.
            if (!varying.fromVertex) {
                text += "    _we_o." + member + " = {};\n";
            } else if (!varying.arrayCount && varying.type.columns < 2) {
                text += "    _we_o." + member + " = _we_s." + name + ";\n";
            } else {
                text += "    _we_o." + member + " = _we_s." + name + "[" + std::to_string(index) + "];\n";
            }
        }
    }
    if (usesViewport) text += "    _we_o.gl_ViewportIndex = _we_s.gl_ViewportIndex;\n";
    return text + "    return _we_o;\n}\n";
}

std::string WEMSLEmitter::fragmentEntry() const {
    std::vector<std::string> parameters{"WEVaryings _we_in [[stage_in]]"};
    std::vector<std::string> values;
    if (std::any_of(uniforms_.begin(), uniforms_.end(), [](const UniformInfo& info) {
            return info.stages.contains(WEShaderProgram::Stages::fragment());
        })) {
        parameters.push_back("constant WEUniforms& _we_u [[buffer(" +
                             std::to_string(WEShaderProgram::uniformBufferIndex) + ")]]");
        values.emplace_back("_we_u");
    }
    auto [samplerParameters, samplerValues] = samplerArguments(WEShaderProgram::Stages::fragmentBit);
    parameters.insert(parameters.end(), samplerParameters.begin(), samplerParameters.end());
    values.insert(values.end(), samplerValues.begin(), samplerValues.end());
    const bool usesFrontFacing = fragment_.usedIdentifiers.contains("gl_FrontFacing");
    if (usesFrontFacing) parameters.emplace_back("bool _we_ff [[front_facing]]");

    std::string text =
        "\nfragment float4 we_fragment(" + joined(parameters) + ") {\n" + construction("WEFragmentStage", values);
    std::set<std::string> seen;
    for (const auto& variable : fragment_.varyings) {
        // A varying can be declared more than once in the source. The first declaration decides
        // the type and later ones are skipped, so each member is loaded once.
        if (!seen.insert(variable.name).second) continue;
        const auto info = std::find_if(varyings_.begin(), varyings_.end(),
                                       [&](const VaryingInfo& candidate) { return candidate.name == variable.name; });
        const auto declared = WEShaderType::parse(variable.type);
        // A varying with no entry in the shared table, or with a type that is not numeric, gets no
        // load at all.
        if (info == varyings_.end() || !declared) continue;
        const std::string name = weMetalName(variable.name);
        const auto members = flattened(*info);
        // The shared type may differ from what the fragment shader declares, so the value goes
        // through convert. With a shared float4 and a declared vec2, the load takes only the .xy
        // part.
        if (!info->arrayCount && info->type.columns < 2) {
            text += "    _we_s." + name + " = " + convert("_we_in." + members[0].name, info->type, *declared) + ";\n";
            continue;
        }
        WEShaderType element = *declared;
        // For a matrix each member is one column, so the target becomes a column vector with the
        // declared scalar and row count. For an array of vectors the declared type already
        // describes one element and is used as it is.
        if (info->type.columns >= 2) element.columns = 1;
        for (std::size_t index = 0; index < members.size(); ++index) {
            text += "    _we_s." + name + "[" + std::to_string(index) +
                    "] = " + convert("_we_in." + members[index].name, members[index].type, element) + ";\n";
        }
    }
    // In a Metal fragment function the position input holds window coordinates, which is what
    // gl_FragCoord means in GLSL.
    if (fragment_.usedIdentifiers.contains("gl_FragCoord")) text += "    _we_s.gl_FragCoord = _we_in.gl_Position;\n";
    if (usesFrontFacing) text += "    _we_s.gl_FrontFacing = _we_ff;\n";
    text += "    _we_s._we_main();\n";
    // A shader with no declared output writes gl_FragColor, so that member is returned directly.
    if (fragment_.outputs.empty()) return text + "    return _we_s.gl_FragColor;\n}\n";
    // The first output is the colour. Converted rather than cast, so that a vec3 output
    // becomes a valid float4 and a float4 passes unchanged.
    const auto& output = fragment_.outputs.front();
    const std::string value = "_we_s." + weMetalName(output.name);
    const auto type = WEShaderType::parse(output.type);
    // Converts a single scalar or vector that is not already four floats. A vec3 output becomes a
    // float4 with a zero appended, so its alpha is 0. A float4 skips this branch and is wrapped
    // unchanged by the last return.
    if (type && type->columns < 2 && !output.arraySize &&
        !(type->rows == 4 && type->scalar == WEShaderType::Scalar::float_)) {
        return text + "    return " + convert(value, *type, WEShaderType{WEShaderType::Scalar::float_, 1, 4}) +
               ";\n}\n";
    }
    return text + "    return float4(" + value + ");\n}\n";
}

// Only scalar type and row count are compared. Columns are ignored, so callers pass matrices one
// column at a time. The swizzle is appended to the expression without parentheses, so the
// expression must be something like a member access and not a sum.
std::string WEMSLEmitter::convert(const std::string& expression, const WEShaderType& from, const WEShaderType& to) {
    const WEShaderType target{to.scalar, 1, to.rows};
    if (from.rows == to.rows) return from.scalar == to.scalar ? expression : target.msl() + "(" + expression + ")";
    if (to.rows < from.rows) {
        return target.msl() + "(" + expression + "." +
               std::string("xyzw").substr(0, static_cast<std::size_t>(to.rows)) + ")";
    }
    // Missing components are filled with explicit zeros. Going from one row to four appends three
    // of them, whereas a lone scalar in the constructor would be spread over all four components.
    std::string text = target.msl() + "(" + expression;
    const std::string zero = std::string(toString(to.scalar)) + "(0)";
    for (std::int64_t index = from.rows; index < to.rows; ++index) text += ", " + zero;
    return text + ")";
}

std::string WEMSLEmitter::function(const WEParsedStage::Function& fn, const WEParsedStage& stage,
                                   const WETypeContext& context) const {
    // Every array parameter keeps its size in its type: a reference to a sized array never
    // decays to a pointer, so an index the body clamps to that size stays inside it.
    std::vector<std::optional<std::int64_t>> counts;
    WEBodyEmitter::Parameters parameters;
    for (const auto& parameter : fn.parameters) {
        std::optional<WEGType> type = context.type(parameter.type);
        std::optional<std::int64_t> count;
        if (parameter.arraySize) {
            if (parameter.arraySize->empty()) {
                throw WEShaderError(std::string(toString(stage.stage)) + " shader: " + fn.name + ": parameter " +
                                    parameter.name + " needs a fixed array size");
            }
            count = arrayCount(parameter.arraySize, stage, fn.name + ": parameter " + parameter.name);
            if (type) type = WEGType::makeArray(*type, count);
        }
        // Pushed for every parameter, empty for those that are not arrays, so that counts[index]
        // lines up with fn.parameters[index] in the second loop.
        counts.push_back(count);
        parameters.emplace_back(parameter.name, type);
    }
    // The body is emitted before the declarations are written, because the form of an input array
    // depends on writtenNames(), which is read from this same emitter afterwards.
    WEBodyEmitter emitter(context);
    std::string body;
    try {
        body = emitter.function(fn.body, parameters, context.type(fn.returnType));
    } catch (const WEShaderError& error) {
        throw WEShaderError(std::string(toString(stage.stage)) + " shader: " + fn.name + ": " + error.message());
    }
    std::vector<std::string> declarations;
    std::string prologue;
    for (std::size_t index = 0; index < fn.parameters.size(); ++index) {
        const auto& parameter = fn.parameters[index];
        const std::string type = weMetalName(parameter.type);
        const std::string name = weMetalName(parameter.name);
        // Both out and inout parameters become references, so the body writes straight into the
        // caller's variable.
        const bool byReference = parameter.direction != WEParsedStage::Parameter::Direction::in;
        if (counts[index]) {
            const std::string size = std::to_string(*counts[index]);
            if (byReference) {
                declarations.push_back("thread " + type + " (&" + name + ")[" + size + "]");
            } else if (!emitter.writtenNames().contains(parameter.name)) {
                declarations.push_back("const thread " + type + " (&" + name + ")[" + size + "]");
            } else {
                // An input array the body changes is the body's own copy, as in GLSL.
                declarations.push_back("const thread " + type + " (&_we_" + name + ")[" + size + "]");
                // Metal arrays cannot be assigned whole, so the copy runs element by element. With
                // size 4, the caller's array comes in under the _we_ prefix and a local array of 4
                // takes the shader's own name, so the body needs no renaming.
                prologue += "        " + type + " " + name + "[" + size + "];\n";
                prologue += "        for (int _we_i = 0; _we_i < " + size + "; _we_i++) " + name + "[_we_i] = _we_" +
                            name + "[_we_i];\n";
            }
        } else if (byReference) {
            declarations.push_back("thread " + type + "& " + name);
        } else {
            declarations.push_back((parameter.isConst ? "const " : "") + type + " " + name);
        }
    }
    std::string text = "    ";
    // The shader's main becomes _we_main, the name both entry functions call. The opening brace is
    // written here so that the array copies can stand inside it, and substr(2) then drops the "{"
    // and line break that the emitted body begins with. A body that began differently would lose
    // its first two characters.
    text += weMetalName(fn.returnType) + " " + (fn.name == "main" ? std::string("_we_main") : weMetalName(fn.name)) +
            "(" + joined(declarations) + ")\n    {\n" + prologue + body.substr(2) + "\n";
    return text;
}

}  // namespace vorlith
