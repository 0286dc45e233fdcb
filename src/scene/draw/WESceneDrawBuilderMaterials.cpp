// Materials, combos, shader constants, the vertex writer and the notes about what a
// material asks for that nothing honours.

#include "core/shader/WEShaderTranslator.h"
#include "platform/base/Text.h"
#include "scene/draw/WESceneDrawBuilder.h"
#include "scene/engine/WESceneError.h"
#include "scene/load/WESceneFiles.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace vorlith {

namespace {

using Json = nlohmann::json;

// Turns material JSON into the values a draw needs, and packs vertex data into the byte layout a
// shader program declares. material() reads the first pass of a material file and lays the
// object's instance entries over its combos, texture names and system textures; constants() later
// matches the pass's constant values to the uniforms of a program. noteUnread() and noteUnfed()
// record what is ignored or left at 0 in state kept on the builder, so repeated draws do not
// repeat an entry. vertices() works from its arguments alone and uses half() for 16-bit
// attributes.
std::optional<std::string> materialText(const Json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// The names of a note: the first four, then "…" when there are more.
std::string noteList(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < 4; ++i) {
        if (i > 0) text += ", ";
        text += names[i];
    }
    if (names.size() > 4) text += ", …";
    return text;
}

}  // namespace

// Throws when the material path, the file or a string shader in the first pass is missing; other
// absent members just leave their part of the result empty. The instance is applied after the pass
// each time, so its entries win.
WESceneDrawBuilder::Material WESceneDrawBuilder::material(const Json& model, const std::string& modelPath,
                                                          const Json& object) {
    const auto path = materialText(sceneMember(model, "material"));
    if (!path || model.empty()) throw WESceneError("material of " + modelPath + " not found");
    const auto file = setup_.files->json(*path);
    if (!file) throw WESceneError("material of " + modelPath + " not found");
    const Json* passes = sceneMember(*file, "passes");
    // Only the first pass counts. A missing, non-array or empty list gives null here, which ends
    // in the shader error below, so the later uses of *pass need no check of their own.
    const Json* pass = passes != nullptr && passes->is_array() && !passes->empty() ? &passes->front() : nullptr;
    const auto shader =
        pass != nullptr && pass->is_object() ? materialText(sceneMember(*pass, "shader")) : std::nullopt;
    if (!shader) throw WESceneError(*path + " has no shader pass");
    const Json* instanceMember = sceneMember(object, "instance");
    const Json* instance = instanceMember != nullptr && instanceMember->is_object() ? instanceMember : nullptr;

    Material material;
    material.shader = *shader;
    material.combos = combos(sceneMember(*pass, "combos"), setup_.values);
    if (instance != nullptr) {
        // combos() upper-cases names on both sides, so an instance entry replaces the pass's entry
        // even when the two are spelled in different case.
        for (auto& [name, value] : combos(sceneMember(*instance, "combos"), setup_.values)) {
            material.combos[name] = value;
        }
    }
    material.names = textureNames(sceneMember(*pass, "textures"));
    if (instance != nullptr) {
        const auto names = textureNames(sceneMember(*instance, "textures"));
        // An empty instance name keeps the pass's texture, and a slot past the end grows the list.
        // A pass with [a] and an instance with [null, null, c] give [a, none, c].
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!names[i]) continue;
            if (material.names.size() <= i) material.names.resize(i + 1);
            material.names[i] = names[i];
        }
    }
    material.empty = systemTextures(sceneMember(*pass, "usertextures"));
    if (instance != nullptr) {
        for (auto& [index, slot] : systemTextures(sceneMember(*instance, "usertextures"))) {
            material.empty[index] = slot;
        }
    }
    // A slot listed as a system texture loses its file name. This has to follow both merges,
    // because the instance may add a name or a system texture. An index beyond the list, or a
    // negative one, which becomes huge in the cast, has no name to clear.
    for (const auto& [index, slot] : material.empty) {
        if (static_cast<std::size_t>(index) < material.names.size())
            material.names[static_cast<std::size_t>(index)].reset();
    }
    material.blending = materialText(sceneMember(*pass, "blending"));
    const Json* constants = sceneMember(*pass, "constantshadervalues");
    if (constants != nullptr && constants->is_object()) material.constants = *constants;
    material.unread = unreadKeys(*pass);
    const auto cull = materialText(sceneMember(*pass, "cullmode"));
    // Only "normal", in any ASCII case, turns culling on; a missing or different value leaves it
    // off.
    material.culls = cull && platform::asciiLowercased(*cull) == "normal";
    return material;
}

// Resolves each entry to a number and rounds the first one to an integer, halves away from zero,
// so 1.5 becomes 2. An entry without a number is dropped rather than set to 0, which lets a value
// merged underneath it survive.
std::map<std::string, std::int64_t> WESceneDrawBuilder::combos(const Json* value, const WESceneValues& values) {
    std::map<std::string, std::int64_t> result;
    if (value == nullptr || !value->is_object()) return result;
    // The object's keys iterate in byte order, so of two keys differing only in case the
    // lower-case one, which sorts later, wins.
    for (const auto& [key, entry] : value->items()) {
        const auto numbers = WESceneValues::numbers(values.resolve(&entry));
        if (!numbers || numbers->empty()) continue;
        const double rounded = std::round(numbers->front());
        // Converting a double outside the 64-bit range is undefined, so such values are skipped.
        // The upper bound is 2^63 itself, exclusive; the lower one is the next double below -2^63,
        // so that -2^63 still passes. NaN fails both comparisons and is skipped too.
        if (!(rounded > -9.223372036854778e18 && rounded < 9.223372036854776e18)) continue;
        result[WEShaderTranslator::upperCased(key)] = static_cast<std::int64_t>(rounded);
    }
    return result;
}

// The position in the array is the texture slot, so nothing may be removed from the middle of the
// result.
std::vector<std::optional<std::string>> WESceneDrawBuilder::textureNames(const Json* value) {
    std::vector<std::optional<std::string>> names;
    if (value == nullptr || !value->is_array()) return names;
    for (const Json& element : *value) {
        if (names.size() == maxTextureSlots) break;
        if (element.is_string() && !element.get_ref<const std::string&>().empty()) {
            names.emplace_back(element.get<std::string>());
        } else {
            // An empty or non-string element still takes its place, otherwise the names after it
            // would move to lower slots.
            names.emplace_back();
        }
    }
    return names;
}

// Matches in two steps: first the exact key a uniform's annotation names, then, for the uniforms
// left over, the key without regard to ASCII case. Uniforms with no annotation or no material name
// in it get no entry.
std::map<std::string, std::shared_ptr<const Json>> WESceneDrawBuilder::constants(const Json& values,
                                                                                 const WEShaderProgram& program) {
    std::map<std::string, std::shared_ptr<const Json>> result;
    if (!values.is_object()) return result;
    std::map<std::string, std::vector<std::string>> remembered;  // lower-cased material name → uniforms
    for (const auto& uniform : program.uniforms) {
        const auto annotation = uniform.annotation();
        if (!annotation) continue;
        const auto name = materialText(sceneMember(*annotation, "material"));
        if (!name) continue;
        if (const auto found = values.find(*name); found != values.end()) {
            result[uniform.name] = std::make_shared<const Json>(*found);
        } else {
            // Several uniforms may name the same material key, so each lowered name keeps a list.
            remembered[platform::asciiLowercased(*name)].push_back(uniform.name);
        }
    }
    if (remembered.empty()) return result;
    std::map<std::string, std::string> chosen;  // lower-cased → smallest key of that form
    for (const auto& [key, value] : values.items()) {
        const std::string lowered = platform::asciiLowercased(key);
        if (!remembered.contains(lowered)) continue;
        auto [at, inserted] = chosen.emplace(lowered, key);
        // Of several keys that differ only in case, the smallest in byte order is used, whatever
        // order they arrive in: for the name "alpha", "ALPHA" beats "Alpha".
        if (!inserted && key < at->second) at->second = key;
    }
    for (const auto& [lowered, key] : chosen) {
        const auto value = std::make_shared<const Json>(values.at(key));
        // chosen holds only keys found in remembered, so this lookup never adds an entry. The
        // uniforms of one name share a single copy of the value.
        for (const auto& uniform : remembered[lowered]) result[uniform] = value;
    }
    return result;
}

// Returns labels for noteUnread(). Only an enabled depth test yields one; other values pass
// without a label.
std::vector<std::string> WESceneDrawBuilder::unreadKeys(const Json& pass) {
    const auto depth = materialText(sceneMember(pass, "depthtest"));
    if (depth && platform::asciiLowercased(*depth) == "enabled") return {"material `depthtest: enabled`"};
    return {};
}

// Collects object indices under each label in the order first seen. An object with several draws
// that carry the same label is listed once.
void WESceneDrawBuilder::noteUnread(const std::vector<std::string>& labels, const WESceneGraph::Object& object) {
    for (const auto& label : labels) {
        auto& objects = unread[label];
        if (std::find(objects.begin(), objects.end(), object.index) == objects.end()) objects.push_back(object.index);
    }
}

// Reports two kinds of names: those whose annotation does not parse, and uniforms that no material
// constant can reach.
void WESceneDrawBuilder::noteUnfed(const WEShaderProgram& program, const std::string& shader) {
    std::set<std::string> unparsed;
    for (const auto& uniform : program.uniforms) {
        // Annotation text that yields no annotation is a parse failure; a uniform without any text
        // is not.
        if (uniform.annotationJSON && !uniform.annotation()) unparsed.insert(uniform.name);
    }
    for (const auto& slot : program.textures) {
        if (slot.annotationJSON && !slot.annotation()) unparsed.insert(slot.name);
    }
    std::vector<std::string> unfedNames;
    for (const auto& uniform : program.uniforms) {
        // Names already listed as unparsed are left out here, so one uniform does not appear in
        // both notes of the same call.
        if (uniform.name.starts_with("g_") || unparsed.contains(uniform.name)) continue;
        const auto annotation = uniform.annotation();
        if (annotation && materialText(sceneMember(*annotation, "material"))) continue;
        unfedNames.push_back(uniform.name);
    }
    // Sorts the names, removes duplicates and keeps those not yet reported for this shader. The
    // set lives on the builder, so a second draw with the same shader adds no note. Both lists
    // share its keys, which means a name reported by one is not reported by the other later.
    const auto fresh = [&](std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        std::vector<std::string> kept;
        for (auto& name : names) {
            if (unfed.insert(shader + "|" + name).second) kept.push_back(std::move(name));
        }
        return kept;
    };
    const auto newUnparsed = fresh({unparsed.begin(), unparsed.end()});
    const auto newUnfed = fresh(std::move(unfedNames));
    if (!newUnparsed.empty()) {
        const bool one = newUnparsed.size() == 1;
        note("shader " + shader + ": the annotation" + (one ? "" : "s") + " of " + noteList(newUnparsed) + " " +
             (one ? "doesn't" : "don't") + " parse");
    }
    if (!newUnfed.empty()) {
        const bool one = newUnfed.size() == 1;
        note("shader " + shader + ": " + noteList(newUnfed) + " " + (one ? "reads" : "read") +
             " 0 (no material constant feeds " + (one ? "it" : "them") + ")");
    }
}

std::string WESceneDrawBuilder::count(std::int64_t number, const std::string& noun) {
    return std::to_string(number) + " " + noun + (number == 1 ? "" : "s");
}

// Converts by moving the bits and truncating the fraction, without rounding. The exponent bias
// drops from 127 to 15, hence the 112 below: 1.0f has exponent 127, which becomes 15 and gives
// 0x3c00.
std::uint16_t WESceneDrawBuilder::half(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
    const std::uint32_t exponent = (bits >> 23) & 0xff;
    const std::uint32_t fraction = bits & 0x7fffff;
    // Infinity keeps a zero fraction, while a NaN gets one fraction bit set so that it does not
    // turn into infinity.
    if (exponent == 255) return static_cast<std::uint16_t>(sign | 0x7c00 | (fraction != 0 ? 0x200 : 0));
    // Exponent 143 stands for 2^16, beyond the largest half of 65504, so these magnitudes become
    // infinity.
    if (exponent >= 143) return static_cast<std::uint16_t>(sign | 0x7c00);
    if (exponent >= 113) return static_cast<std::uint16_t>(sign | ((exponent - 112) << 10) | (fraction >> 13));
    // Below 2^-14 a half has no implicit leading bit, so the float's own is put back and shifted
    // into the fraction. For 2^-15 the exponent is 112, the shift is 14 and 0x800000 becomes
    // 0x200. Anything smaller than 2^-24 ends as zero with its sign.
    if (exponent >= 102) return static_cast<std::uint16_t>(sign | ((fraction | 0x800000) >> (126 - exponent)));
    return sign;
}

// Writes one interleaved record per position. The buffer starts zeroed, so attributes with an
// unknown name, and UVs missing because the list is shorter, read as 0. skin may be null.
std::vector<std::uint8_t> WESceneDrawBuilder::vertices(const WEShaderProgram& program,
                                                       const std::vector<Position>& positions,
                                                       const std::vector<UV>& uvs, const Skin* skin) {
    const std::int64_t stride = std::max<std::int64_t>(4, program.vertexStride);
    std::vector<std::uint8_t> bytes(positions.size() * static_cast<std::size_t>(stride), 0);
    // The format string is parsed once per attribute instead of once per vertex. name points into
    // program.attributes, which outlives the plans.
    struct Plan {
        enum class Encoding { integer, half, single } encoding;
        std::size_t components;
        std::int64_t offset;
        const std::string* name;
    };
    std::vector<Plan> plans;
    for (const auto& attribute : program.attributes) {
        const std::string& format = attribute.format;
        std::size_t components = 1;
        // The last digit is the component count: "float3" gives 3 and "float" gives 1. It is
        // capped at 4 because the value array below has four entries.
        if (!format.empty() && format.back() >= '0' && format.back() <= '9') {
            components = std::min<std::size_t>(4, static_cast<std::size_t>(format.back() - '0'));
        }
        auto encoding = Plan::Encoding::single;
        if (format.starts_with("int") || format.starts_with("uint")) {
            encoding = Plan::Encoding::integer;
        } else if (format.starts_with("half")) {
            encoding = Plan::Encoding::half;
        }
        plans.push_back({encoding, components, attribute.offset, &attribute.name});
    }
    for (std::size_t v = 0; v < positions.size(); ++v) {
        for (const auto& plan : plans) {
            const std::string& name = *plan.name;
            std::array<double, 4> value{0, 0, 0, 0};
            if (name == "a_Position" || name == "a_PositionVec4" || name == "a_PositionC1") {
                value = {positions[v][0], positions[v][1], positions[v][2], 0};
            } else if (name == "a_TexCoord" || name == "a_TexCoordVec4") {
                if (v < uvs.size()) value = {uvs[v][0], uvs[v][1], 0, 0};
            } else if (name == "a_Color") {
                value = {1, 1, 1, 1};
            } else if (name == "a_Normal") {
                value = {0, 0, 1, 0};
            } else if (name == "a_Tangent4") {
                value = {1, 0, 0, 1};
            } else if (name == "a_BlendWeights") {
                // Without skin data the whole weight rests on the first index, and the indices
                // stay 0, so the vertex follows bone 0 alone.
                value = {1, 0, 0, 0};
                if (skin != nullptr && v < skin->weights.size()) {
                    const auto& w = skin->weights[v];
                    value = {w[0], w[1], w[2], w[3]};
                }
            } else if (name == "a_BlendIndices") {
                if (skin != nullptr && v < skin->bones.size()) {
                    const auto& b = skin->bones[v];
                    value = {double(b[0]), double(b[1]), double(b[2]), double(b[3])};
                }
            }
            const std::int64_t size = plan.encoding == Plan::Encoding::half ? 2 : 4;
            for (std::size_t j = 0; j < plan.components; ++j) {
                // Components are checked one by one: with a stride of 16, a float3 at offset 8
                // writes bytes 8 and 12 onward and drops its third component.
                const std::int64_t within = plan.offset + static_cast<std::int64_t>(j) * size;
                // An attribute reaching past the stride would write into the next vertex
                // or past the buffer: what does not fit is not written.
                if (within < 0 || within + size > stride) continue;
                std::uint8_t* at = bytes.data() + static_cast<std::int64_t>(v) * stride + within;
                if (plan.encoding == Plan::Encoding::integer) {
                    std::uint32_t word = 0;
                    // Only bone indices are written as integers; other attributes with an integer
                    // format get 0. The range and whole-number tests keep the cast defined and
                    // turn a negative, fractional or NaN index into 0.
                    if (name == "a_BlendIndices" && value[j] > -1 && value[j] < 4294967296.0 &&
                        value[j] == std::floor(value[j])) {
                        word = static_cast<std::uint32_t>(value[j]);
                    }
                    // An attribute offset need not be aligned for its type, so the bytes are
                    // copied rather than assigned through a cast pointer.
                    std::memcpy(at, &word, 4);
                } else if (plan.encoding == Plan::Encoding::half) {
                    const std::uint16_t word = half(static_cast<float>(value[j]));
                    std::memcpy(at, &word, 2);
                } else {
                    const auto word = static_cast<float>(value[j]);
                    std::memcpy(at, &word, 4);
                }
            }
        }
    }
    return bytes;
}

}  // namespace vorlith
