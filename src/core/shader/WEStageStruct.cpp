// One Metal structure per stage: its globals become data members and its functions
// member functions, so the shader's code keeps using its globals by name.
#include "core/shader/WEBodyEmitter.h"
#include "core/shader/WEConditionParser.h"
#include "core/shader/WEMSLEmitter.h"
#include "core/shader/WEMSLNames.h"
#include "core/shader/WEMSLPrelude.h"
#include "core/shader/WEReservedWords.h"
#include "core/shader/WEShaderParser.h"

namespace vorlith {
namespace {

// Tells whether a name is filled in per vertex or per fragment. stageStruct uses it to refuse
// global initializers that read such a name: the generated constructor receives only uniforms and
// samplers, so inputs would still hold their zero values when the initializers run.
bool isInputName(const WEParsedStage& stage, const std::string& name) {
    if (name == "gl_FragCoord" || name == "gl_FrontFacing" || name == "gl_VertexID" || name == "gl_InstanceID")
        return true;
    for (const auto* list : {&stage.varyings, &stage.attributes}) {
        for (const auto& variable : *list) {
            if (variable.name == name) return true;
        }
    }
    return false;
}

}  // namespace

// An absent result means the variable is no array. An empty size with an initializer is counted
// from the initializer's tokens, and the rest goes to arrayCount.
std::optional<std::int64_t> WEMSLEmitter::variableCount(const WEParsedStage::Variable& variable,
                                                        const WEParsedStage& stage) const {
    if (!variable.arraySize) return std::nullopt;
    if (variable.arraySize->empty() && variable.initializer) {
        // "T name[] = {a, b}" and "T name[] = T[](a, b)": the size is the number of items.
        const std::vector<WEToken>& tokens = *variable.initializer;
        // Skips whatever precedes the list, such as the "T[]" of "T[](a, b)", and starts at the
        // first brace or parenthesis.
        std::size_t open = 0;
        while (open < tokens.size() && !tokens[open].isPunctuator("{") && !tokens[open].isPunctuator("(")) ++open;
        std::int64_t depth = 0;
        std::int64_t items = 0;
        bool any = false;
        for (std::size_t index = open; index < tokens.size(); ++index) {
            const WEToken& token = tokens[index];
            if (token.isPunctuator("{") || token.isPunctuator("(") || token.isPunctuator("[")) {
                // The outermost opener is not part of an item; nested ones fall through and mark
                // the current item as present.
                if (depth++ == 0) continue;
            } else if (token.isPunctuator("}") || token.isPunctuator(")") || token.isPunctuator("]")) {
                if (--depth == 0) break;
            } else if (depth == 1 && token.isPunctuator(",")) {
                // Only commas at depth 1 separate items. For "{a, f(b, c)}" the first comma counts
                // one item, the comma inside f is passed over at depth 2, and the final item makes
                // two.
                ++items;
                any = false;
                continue;
            }
            if (depth >= 1) any = true;
        }
        // The last item has no comma after it. The flag keeps a trailing comma from adding one:
        // "{a, b,}" still gives 2.
        if (any) ++items;
        if (items >= 1 && items <= 65536) return items;
    }
    return arrayCount(variable.arraySize, stage, variable.name);
}

std::string WEMSLEmitter::arraySuffix(const WEParsedStage::Variable& variable, const WEParsedStage& stage) const {
    const auto count = variableCount(variable, stage);
    return count ? "[" + std::to_string(*count) + "]" : "";
}

// The empty braces zero the member, arrays included, so code that reads it before writing gets a
// defined value.
std::string WEMSLEmitter::plainMember(const WEParsedStage::Variable& variable, const WEParsedStage& stage) const {
    return "    " + weMetalName(variable.type) + " " + weMetalName(variable.name) + arraySuffix(variable, stage) +
           "{};\n";
}

// Structures are written in source order, and a name joins the defined set only after its own
// body. A field can therefore use an earlier structure, but not its own or a later one; fieldType
// throws for those.
std::string WEMSLEmitter::structDefinitions(const WEParsedStage& stage) const {
    std::string text;
    std::set<std::string> defined;
    for (const auto& definition : stage.structs) {
        text += "    struct " + weMetalName(definition.name) + " {\n";
        for (const auto& field : definition.fields) {
            text += "        " + fieldType(stage, definition, field, defined) + " " + weMetalName(field.name);
            if (const auto count =
                    arrayCount(field.arraySize, stage, "struct " + definition.name + ": field " + field.name)) {
                text += "[" + std::to_string(*count) + "]";
            }
            text += ";\n";
        }
        text += "    };\n";
        defined.insert(definition.name);
    }
    return text;
}

std::string WEMSLEmitter::fieldType(const WEParsedStage& stage, const WEParsedStage::StructDefinition& definition,
                                    const WEParsedStage::Field& field, const std::set<std::string>& defined) {
    if (WEShaderType::parse(field.type) || defined.contains(field.type)) return weMetalName(field.type);
    throw WEShaderError(std::string(toString(stage.stage)) + " shader: struct " + definition.name + ": field " +
                        field.name + " has unsupported type " + field.type);
}

// Builds the structure as text: nested types, uniform references, samplers, built-ins, stage
// inputs and outputs, globals, functions, then the constructor. Members are initialized in the
// order they are declared, so uniforms and samplers must stay ahead of the globals, whose
// initializers may read them. The parameter and initializer lists are collected on the way and
// written out last.
std::string WEMSLEmitter::stageStruct(const WEParsedStage& stage, const std::string& structName) const {
    const WETypeContext context = typeContext(stage);
    const bool isVertex = stage.stage == WEShaderStage::vertex;
    const WEShaderProgram::Stages bit =
        isVertex ? WEShaderProgram::Stages::vertex() : WEShaderProgram::Stages::fragment();
    const std::string stageWord(toString(stage.stage));
    std::vector<std::string> parameters;
    std::vector<std::string> initializers;

    std::string text = "\nstruct " + structName + " {\n";
    text += structDefinitions(stage);
    for (const auto& uniform : uniforms_) {
        if (!uniform.stages.contains(bit)) continue;
        const std::string name = weMetalName(uniform.name);
        // All uniforms share one buffer parameter, added with the first uniform this stage uses.
        // The emptiness test works only because samplers add theirs later; it also puts the buffer
        // first, an order the code constructing the structure has to follow.
        if (parameters.empty()) parameters.emplace_back("constant WEUniforms& _we_u");
        if (uniform.arrayCount) {
            // The parentheses make this a reference to an array. Without them it would declare an
            // array of references, which the language forbids.
            text += "    constant " + uniformType(uniform.type) + " (&" + name + ")[" +
                    std::to_string(*uniform.arrayCount) + "];\n";
        } else {
            text += "    constant " + uniformType(uniform.type) + "& " + name + ";\n";
        }
        initializers.push_back(name + "(_we_u." + name + ")");
    }
    for (const auto& sampler : samplers_) {
        if (!sampler.stages.contains(bit)) continue;
        const std::string name = weMetalName(sampler.name);
        const std::string record(mslSamplerRecord(sampler.kind));
        text += "    " + record + " " + name + ";\n";
        // The parameter carries a prefix to keep it apart from the member it initializes. A
        // sampler s becomes the parameter _we_s and the initializer s(_we_s).
        parameters.push_back(record + " _we_" + name);
        initializers.push_back(name + "(_we_" + name + ")");
    }
    const auto& used = stage.usedIdentifiers;
    if (isVertex) {
        text += "    float4 gl_Position{};\n";
        for (const char* builtin : {"gl_VertexID", "gl_InstanceID", "gl_ViewportIndex"}) {
            // Apart from gl_Position, built-ins become members only when the stage mentions them;
            // the same goes for attributes below.
            if (used.contains(builtin)) text += "    uint " + std::string(builtin) + "{};\n";
        }
        if (used.contains("gl_PointSize")) text += "    float gl_PointSize{};\n";
        for (const auto& attribute : stage.attributes) {
            if (used.contains(attribute.name)) text += plainMember(attribute, stage);
        }
    } else {
        text += "    float4 gl_FragColor{};\n";
        if (used.contains("gl_FragCoord")) text += "    float4 gl_FragCoord{};\n";
        if (used.contains("gl_FrontFacing")) text += "    bool gl_FrontFacing{};\n";
        for (const auto& output : stage.outputs) text += plainMember(output, stage);
    }
    std::set<std::string> varyingNames;
    for (const auto& varying : stage.varyings) {
        // A varying declared twice must give one member, since a repeated member name does not
        // compile. The first declaration wins.
        if (varyingNames.insert(varying.name).second) text += plainMember(varying, stage);
    }
    for (const auto& global : stage.globals) {
        text += "    " + std::string(global.qualifiers.contains("const") ? "const " : "") + weMetalName(global.type) +
                " " + weMetalName(global.name) + arraySuffix(global, stage);
        if (!global.initializer) {
            text += "{};\n";
            continue;
        }
        for (const auto& token : *global.initializer) {
            // An initializer that names an input is refused with an error, because it would be
            // evaluated before the input is assigned.
            if (token.isIdentifier() && isInputName(stage, token.text)) {
                throw WEShaderError(stageWord + " shader: global " + global.name + " is initialized from the input " +
                                    token.text);
            }
        }
        WEBodyEmitter emitter(context);
        // Stays empty when typeContext could not resolve the global's type; the initializer is
        // then emitted without an expected type.
        std::optional<WEGType> wanted;
        if (const auto found = context.globals.find(global.name); found != context.globals.end())
            wanted = found->second;
        try {
            text += " = " + emitter.initializer(*global.initializer, wanted) + ";\n";
        } catch (const WEShaderError& error) {
            // Wraps the error again so that the message names the stage and the global it came
            // from.
            throw WEShaderError(stageWord + " shader: global " + global.name + ": " + error.message());
        }
    }
    // A member function hides functions of the same name outside the structure, so calls in the
    // shader's code reach these three overloads. The wider ones read only the xy part of the
    // coordinate.
    if (isVertex && used.contains("texSample2D")) {
        // Vertex functions have no derivatives: sample level 0. The level function is named
        // in full so that a shader global called "level" cannot hide it.
        for (const char* uv : {"float2 uv) { return x.t.sample(x.s, uv, metal::level(0.0)); }\n",
                               "float3 uv) { return x.t.sample(x.s, uv.xy, metal::level(0.0)); }\n",
                               "float4 uv) { return x.t.sample(x.s, uv.xy, metal::level(0.0)); }\n"}) {
            text += "    float4 texSample2D(we_sampler2D x, " + std::string(uv);
        }
    }
    // A set, so that a function with several overloads gets one forwarder. Two identical templates
    // in one structure would not compile.
    std::set<std::string> functionNames;
    for (const auto& fn : stage.functions) functionNames.insert(fn.name);
    for (const auto& name : functionNames) {
        if (!WEMSLPrelude::forwardableFunctions().contains(name)) continue;
        // A member function hides every global overload of its name, even those with other
        // parameters. The forwarder makes them reachable again through the "::" prefix. Its
        // decltype return removes it from overload resolution when no global function fits the
        // arguments, and on an equal match the shader's own non-template function is preferred.
        text += "    template<typename... WE_A> auto " + name + "(WE_A... a) -> decltype(::" + name +
                "(a...)) { return ::" + name + "(a...); }\n";
    }
    for (const auto& fn : stage.functions) text += function(fn, stage, context);
    // With no uniform and no sampler in this stage no constructor is written, and the structure is
    // created without arguments. With a uniform u and a sampler s, the initializer list reads
    // "u(_we_u.u), s(_we_s)".
    if (!parameters.empty()) {
        text += "    " + structName + "(";
        for (std::size_t index = 0; index < parameters.size(); ++index) {
            if (index > 0) text += ", ";
            text += parameters[index];
        }
        text += ")";
        if (!initializers.empty()) {
            text += " : ";
            for (std::size_t index = 0; index < initializers.size(); ++index) {
                if (index > 0) text += ", ";
                text += initializers[index];
            }
        }
        text += " {}\n";
    }
    return text + "};\n";
}

// Collects what WEBodyEmitter needs to know about names: structure fields, integer constants,
// types of globals and function signatures. Array sizes that cannot be worked out do not stop it;
// the length is recorded as unknown. For structure fields the same size is evaluated again in
// structDefinitions, where the error is not caught and its message names the structure and field.
WETypeContext WEMSLEmitter::typeContext(const WEParsedStage& stage) const {
    WETypeContext context;
    // Every structure name is entered with no fields first, so it is already known when the loop
    // below looks up field types.
    for (const auto& definition : stage.structs) context.structs[definition.name] = {};
    for (const auto& definition : stage.structs) {
        std::vector<WETypeContext::Field> fields;
        for (const auto& field : definition.fields) {
            // Two levels: the outer one absent means no array, the inner one absent means an array
            // of unknown length.
            std::optional<std::optional<std::int64_t>> count;
            if (field.arraySize) {
                try {
                    count = arrayCount(field.arraySize, stage, field.name);
                } catch (const WEShaderError&) {
                    count = std::optional<std::int64_t>();
                }
            }
            fields.push_back(WETypeContext::Field{field.name, context.type(field.type, count)});
        }
        context.structs[definition.name] = std::move(fields);
    }
    for (const auto& global : stage.globals) {
        // Only a const, non-array global with a single number token and no decimal point counts as
        // a constant. "const int n = 4" is entered; "2 + 1" is three tokens and is passed over.
        if (!global.qualifiers.contains("const") || global.arraySize || !global.initializer ||
            global.initializer->size() != 1) {
            continue;
        }
        const WEToken& token = global.initializer->front();
        if (token.kind != WEToken::Kind::number || token.text.find('.') != std::string::npos) continue;
        try {
            // A number the parser refuses just leaves the name out of the constants.
            context.constants.insert_or_assign(global.name, WEConditionParser::number(token.text));
        } catch (const WEShaderError&) {
        }
    }
    const auto countOf = [&](const std::optional<std::vector<WEToken>>& size,
                             const std::string& what) -> std::optional<std::optional<std::int64_t>> {
        if (!size) return std::nullopt;
        try {
            return arrayCount(size, stage, what);
        } catch (const WEShaderError&) {
            return std::optional<std::int64_t>();
        }
    };
    // Unlike countOf, this goes through variableCount, so an unsized array gets its length from
    // its initializer.
    const auto variableCountOf =
        [&](const WEParsedStage::Variable& variable) -> std::optional<std::optional<std::int64_t>> {
        if (!variable.arraySize) return std::nullopt;
        try {
            return variableCount(variable, stage);
        } catch (const WEShaderError&) {
            return std::optional<std::int64_t>();
        }
    };
    for (const auto* list :
         {&stage.uniforms, &stage.samplers, &stage.attributes, &stage.varyings, &stage.outputs, &stage.globals}) {
        for (const auto& variable : *list) {
            // Lists are visited in order and a later declaration of a name replaces an earlier
            // one. If its type is unknown the old entry is erased, so the name does not keep the
            // type of another declaration.
            if (auto type = context.type(variable.type, variableCountOf(variable))) {
                context.globals.insert_or_assign(variable.name, std::move(*type));
            } else {
                context.globals.erase(variable.name);
            }
        }
    }
    using Scalar = WEShaderType::Scalar;
    if (stage.stage == WEShaderStage::vertex) {
        // Built-ins are entered after the declared variables and replace any of the same name.
        // Their types must match the members stageStruct writes.
        context.globals.insert_or_assign("gl_Position", WEGType::makeNumeric(Scalar::float_, 1, 4));
        for (const char* name : {"gl_VertexID", "gl_InstanceID", "gl_ViewportIndex"}) {
            context.globals.insert_or_assign(name, WEGType::makeNumeric(Scalar::uint, 1, 1));
        }
        context.globals.insert_or_assign("gl_PointSize", WEGType::makeNumeric(Scalar::float_, 1, 1));
    } else {
        context.globals.insert_or_assign("gl_FragColor", WEGType::makeNumeric(Scalar::float_, 1, 4));
        context.globals.insert_or_assign("gl_FragCoord", WEGType::makeNumeric(Scalar::float_, 1, 4));
        context.globals.insert_or_assign("gl_FrontFacing", WEGType::makeNumeric(Scalar::bool_, 1, 1));
    }
    for (const auto& fn : stage.functions) {
        WETypeContext::Signature signature;
        signature.returnType = context.type(fn.returnType);
        for (const auto& parameter : fn.parameters) {
            // Parameters of any direction other than in are marked as references, since the
            // function can write to the caller's variable.
            signature.parameters.push_back(WETypeContext::Parameter{
                .type = context.type(parameter.type, countOf(parameter.arraySize, parameter.name)),
                .byReference = parameter.direction != WEParsedStage::Parameter::Direction::in,
            });
        }
        // Overloads add up under one name, in source order.
        context.functions[fn.name].push_back(std::move(signature));
    }
    return context;
}

}  // namespace vorlith
