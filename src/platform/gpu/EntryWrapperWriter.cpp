/*
 * Turns the parsed signatures of a program's entry functions into C++ source text. `write` sends
 * each entry to the vertex or the fragment writer, and both walk the parameters in order, building
 * an argument list for the call and a prologue of local declarations that the call relies on.
 * Resource parameters go through one shared helper, and the rest are matched by attribute. What
 * fits no case throws `Unsupported`, which `write` catches and records, so the remaining entries
 * still get their wrappers.
 */
#include "platform/gpu/EntryWrapperWriter.h"

#include <stdexcept>

namespace vorlith::platform::gpu {
namespace {

// A wrapper that cannot be written, with the reason.
struct Unsupported : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string describe(const MetalDeclaration& declaration) {
    std::string text = declaration.type + " " + declaration.name;
    if (declaration.attribute) {
        text += " [[" + declaration.attribute->name;
        if (declaration.attribute->index) text += "(" + std::to_string(*declaration.attribute->index) + ")";
        text += "]]";
    }
    return text;
}

bool hasAttribute(const MetalDeclaration& declaration, std::string_view name) {
    return declaration.attribute && declaration.attribute->name == name;
}

// The reference points into `interface`, which must outlive it. A name that is not in the map
// throws instead of giving an empty list, so the entry that uses it ends up as unsupported.
const std::vector<MetalDeclaration>& structure(const MetalInterface& interface, const std::string& name) {
    const auto found = interface.structures.find(name);
    if (found == interface.structures.end()) throw Unsupported("structure " + name + " is not declared at file scope");
    return found->second;
}

// The argument expression for a resource parameter of `stage` ("vertexStage" or
// "fragmentStage"), or empty when the parameter is not a resource.
std::string resourceArgument(const MetalDeclaration& parameter, const std::string& stage, std::string& prologue,
                             std::size_t position) {
    // Inputs such as `[[stage_in]]` carry no index and leave here, to be matched by the caller.
    // The empty result is the signal for that, so each resource branch below must return non-empty
    // text.
    if (!parameter.attribute || !parameter.attribute->index) return {};
    const std::string index = std::to_string(*parameter.attribute->index);
    const std::string& name = parameter.attribute->name;
    if (name == "buffer") {
        if (*parameter.attribute->index < 0 || *parameter.attribute->index > 30)
            throw Unsupported("buffer index out of range");
        // The parameter's position makes the local unique: a buffer with index 5 at parameter 2
        // becomes `_b2`, bound to what `boundBuffer` gives for 5. The prologue does this once,
        // ahead of the call.
        const std::string local = "_b" + std::to_string(position);
        prologue += "        const " + parameter.valueType + "& " + local + " = *vorlith_rt::boundBuffer<" +
                    parameter.valueType + ">(d->" + stage + ", " + index + ");\n";
        return local;
    }
    if (name == "texture") {
        if (*parameter.attribute->index < 0 || *parameter.attribute->index > 30)
            throw Unsupported("texture index out of range");
        // A texture gets no local: the expression itself is the argument, so in a fragment wrapper
        // it stands inside the per-fragment lambda, unlike buffers and samplers, which are set up
        // before the loop.
        return parameter.valueType + "(vorlith_rt::boundTexture(d->" + stage + ", " + index + "))";
    }
    if (name == "sampler") {
        if (*parameter.attribute->index < 0 || *parameter.attribute->index > 15)
            throw Unsupported("sampler index out of range");
        const std::string local = "_s" + std::to_string(position);
        prologue +=
            "        const metal::sampler " + local + " = vorlith_rt::boundSampler(d->" + stage + ", " + index + ");\n";
        return local;
    }
    return {};
}

std::string vertexWrapper(const MetalInterface& interface, const MetalEntryFunction& entry) {
    std::string prologue;
    std::vector<std::string> arguments;
    for (std::size_t i = 0; i < entry.parameters.size(); ++i) {
        const MetalDeclaration& parameter = entry.parameters[i];
        if (std::string argument = resourceArgument(parameter, "vertexStage", prologue, i); !argument.empty()) {
            arguments.push_back(argument);
        } else if (hasAttribute(parameter, "stage_in")) {
            // The stage-in structure starts value-initialised and is filled member by member. For
            // parameter 0 and a member `uv` with attribute 1, the line written is
            // `vorlith_rt::fetch(d, 1, vid, iid, _in0.uv);`.
            const std::string local = "_in" + std::to_string(i);
            prologue += "        " + parameter.valueType + " " + local + "{};\n";
            for (const MetalDeclaration& member : structure(interface, parameter.valueType)) {
                if (!hasAttribute(member, "attribute") || !member.attribute->index || *member.attribute->index < 0 ||
                    *member.attribute->index > 30) {
                    throw Unsupported("stage-in member " + describe(member) + " has no attribute index");
                }
                prologue += "        vorlith_rt::fetch(d, " + std::to_string(*member.attribute->index) +
                            ", vid, iid, " + local + "." + member.name + ");\n";
            }
            arguments.push_back(local);
        } else if (hasAttribute(parameter, "vertex_id")) {
            // The cast gives the index the parameter's own type, since `vid` and `iid` are
            // `unsigned` in the wrapper.
            arguments.push_back("(" + parameter.valueType + ")vid");
        } else if (hasAttribute(parameter, "instance_id")) {
            arguments.push_back("(" + parameter.valueType + ")iid");
        } else {
            throw Unsupported("parameter " + describe(parameter) + " of vertex function " + entry.name);
        }
    }
    std::string call = entry.name + "(";
    for (std::size_t i = 0; i < arguments.size(); ++i) call += (i ? ", " : "") + arguments[i];
    call += ")";

    const std::string& type = entry.returnType;
    std::string positionOf;
    std::string lerp;
    // A bare `float4` result is the clip position itself and is interpolated whole. Any other
    // return type must be a known structure, whose members are interpolated one by one and one of
    // which must be marked as position.
    if (type == "float4") {
        positionOf = "r";
        lerp = "    vorlith_rt::mix2(o, x, y, t);\n";
    } else {
        for (const MetalDeclaration& member : structure(interface, type)) {
            if (hasAttribute(member, "position")) positionOf = "r." + member.name;
            lerp += "    vorlith_rt::mix2(o." + member.name + ", x." + member.name + ", y." + member.name + ", t);\n";
        }
        if (positionOf.empty())
            throw Unsupported("the output of vertex function " + entry.name + " has no [[position]]");
    }
    const std::string& name = entry.name;
    // The result leaves as raw bytes, so the caller's `out` must have room for the size that the
    // first function reports. The lerp function starts from a copy of `x` and then hands each
    // interpolated value to `mix2`, with `t` as the weight.
    return "\nVORLITH_EXPORT unsigned vorlith_output_size__" + name + "() { return sizeof(" + type + "); }\n" +
           "VORLITH_EXPORT int vorlith_vertex__" + name +
           "(const vorlith_abi::Draw* d, unsigned vid, unsigned iid, float* position, void* out) {\n"
           "    VORLITH_GUARD(d)\n    {\n" +
           prologue + "        const " + type + " r = " + call + ";\n" +
           "        const metal::float4 p = " + positionOf + ";\n" +
           "        position[0] = p.x; position[1] = p.y; position[2] = p.z; position[3] = p.w;\n"
           "        __builtin_memcpy(out, &r, sizeof(r));\n    }\n    VORLITH_DONE()\n}\n" +
           "VORLITH_EXPORT void vorlith_lerp__" + name + "(const void* a, const void* b, float t, void* out) {\n" +
           "    const " + type + "& x = *static_cast<const " + type + "*>(a);\n" + "    const " + type +
           "& y = *static_cast<const " + type + "*>(b);\n" + "    " + type + " o = x;\n" + lerp +
           "    __builtin_memcpy(out, &o, sizeof(o));\n}\n";
}

std::string fragmentWrapper(const MetalInterface& interface, const MetalEntryFunction& entry) {
    std::string prologue;
    std::vector<std::string> arguments;
    // Without a stage-in parameter the rasteriser's template argument and the size function still
    // need a type, so `NoInput` is the default.
    std::string input = "vorlith_rt::NoInput";
    std::string interpolate;
    std::string positionMember;
    for (std::size_t i = 0; i < entry.parameters.size(); ++i) {
        const MetalDeclaration& parameter = entry.parameters[i];
        if (std::string argument = resourceArgument(parameter, "fragmentStage", prologue, i); !argument.empty()) {
            arguments.push_back(argument);
        } else if (hasAttribute(parameter, "stage_in")) {
            input = parameter.valueType;
            for (const MetalDeclaration& member : structure(interface, parameter.valueType)) {
                const std::string& m = member.name;
                if (hasAttribute(member, "position")) {
                    // The position is not interpolated with the others; it is set from the
                    // fragment itself in the second lambda.
                    positionMember = m;
                } else if (hasAttribute(member, "flat")) {
                    // Flat members take the value of corner `a`. Members marked as having no
                    // perspective are mixed with the weights `s`, and the rest with `w`.
                    interpolate += " o." + m + " = a." + m + ";";
                } else if (hasAttribute(member, "center_no_perspective") ||
                           hasAttribute(member, "sample_no_perspective")) {
                    interpolate += " vorlith_rt::mix3(o." + m + ", a." + m + ", b." + m + ", c." + m + ", s);";
                } else {
                    interpolate += " vorlith_rt::mix3(o." + m + ", a." + m + ", b." + m + ", c." + m + ", w);";
                }
            }
            // `in` is the first parameter of the second lambda below, so this argument is only
            // valid inside it.
            arguments.push_back("in");
        } else if (hasAttribute(parameter, "position")) {
            arguments.push_back("f.position");
        } else if (hasAttribute(parameter, "front_facing")) {
            arguments.push_back("f.frontFacing");
        } else {
            throw Unsupported("parameter " + describe(parameter) + " of fragment function " + entry.name);
        }
    }
    std::string call = entry.name + "(";
    for (std::size_t i = 0; i < arguments.size(); ++i) call += (i ? ", " : "") + arguments[i];
    call += ")";
    const std::string setPosition = positionMember.empty() ? "" : "in." + positionMember + " = f.position; ";
    const std::string& name = entry.name;
    // The first lambda captures nothing and works from its arguments alone; the second captures by
    // reference because the call uses the prologue's locals. The `(void)` casts keep parameters
    // that a given function does not need from raising warnings.
    return "\nVORLITH_EXPORT unsigned vorlith_input_size__" + name + "() { return sizeof(" + input + "); }\n" +
           "VORLITH_EXPORT int vorlith_fragments__" + name +
           "(const vorlith_abi::Draw* d, const vorlith_abi::Triangle* t, const vorlith_abi::Rect* rect) {\n"
           "    VORLITH_GUARD(d)\n    {\n" +
           prologue + "        vorlith_rt::rasterise<" + input +
           ">(d, t, rect,\n"
           "            [](" +
           input + "& o, const " + input + "& a, const " + input + "& b, const " + input +
           "& c, const float* w, const float* s) { (void)a; (void)b; (void)c; (void)w; (void)s; o = a;" + interpolate +
           " },\n"
           "            [&](" +
           input + "& in, const vorlith_rt::Fragment& f) { (void)in; (void)f; " + setPosition +
           "return vorlith_rt::colour(" + call + "); });\n    }\n    VORLITH_DONE()\n}\n";
}

}  // namespace

EntryWrappers EntryWrappers::write(const MetalInterface& interface) {
    EntryWrappers wrappers;
    wrappers.text = "\n// ---- entry wrappers of the software device ----\n#include <vorlith_draw.h>\n";
    for (const MetalEntryFunction& entry : interface.entryFunctions) {
        try {
            wrappers.text += entry.stage == ShaderStage::vertex ? vertexWrapper(interface, entry)
                                                                : fragmentWrapper(interface, entry);
        } catch (const Unsupported& reason) {
            // The throw comes before the append, so `text` holds no half-written wrapper for this
            // entry. `emplace` keeps the first reason if a name occurs twice.
            wrappers.unsupported.emplace(entry.name, reason.what());
        }
    }
    return wrappers;
}

}  // namespace vorlith::platform::gpu
