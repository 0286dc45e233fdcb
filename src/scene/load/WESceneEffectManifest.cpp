/*
 * Reads an effect's JSON into passes and buffers, and derives from them which buffers have to keep
 * their content and what size and pixel format a buffer gets. The constructor checks the counts
 * and then converts each object with the helpers at the top. Optional parts that cannot be read
 * are dropped or take a default, while a missing material or a bad command throws WESceneError.
 * Conditions are stored as read and judged later by Condition::all against combo values. Buffer
 * names keep their spelling in the structs, so a comparison has to lowercase both sides.
 */
#include "scene/load/WESceneEffectManifest.h"

#include "platform/base/Text.h"
#include "scene/engine/WESceneError.h"
#include "scene/graph/WESceneValues.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

namespace {

using Json = nlohmann::json;
using Condition = WESceneEffectManifest::Condition;

// The JSON objects of an array member, in order; the other entries are dropped.
std::vector<const Json*> objectsOf(const Json& json, const char* key) {
    // These pointers reach into json and hold only while it is neither changed nor destroyed.
    std::vector<const Json*> objects;
    const Json* member = sceneMember(json, key);
    if (member == nullptr || !member->is_array()) return objects;
    for (const auto& entry : *member) {
        if (entry.is_object()) objects.push_back(&entry);
    }
    return objects;
}

std::optional<std::string> stringOf(const Json& json, const char* key) {
    const Json* member = sceneMember(json, key);
    if (member == nullptr || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

// For a member that may hold several numbers, the first one counts; a missing or empty one gives
// no number.
std::optional<double> firstNumber(const Json* value) {
    const auto numbers = WESceneValues::numbersOf(value);
    if (!numbers || numbers->empty()) return std::nullopt;
    return numbers->front();
}

// A side in pixels, taken only within the allowed range.
std::optional<std::int64_t> side(const Json& json, const char* key) {
    const auto number = firstNumber(sceneMember(json, key));
    // The range is tested before the fraction is cut, so 0.9 gives no side rather than 0, and a
    // side over the limit is refused instead of clamped.
    if (!number || *number < 1 || *number > WESceneEffectManifest::maxSide) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(*number));
}

// Without a bind array the result is nullopt; an array with no usable entry gives an empty list,
// so the pass can tell the two apart.
std::optional<std::vector<WESceneEffectManifest::Bind>> binds(const Json& pass) {
    const Json* member = sceneMember(pass, "bind");
    if (member == nullptr || !member->is_array()) return std::nullopt;
    std::vector<WESceneEffectManifest::Bind> read;
    for (const auto& entry : *member) {
        if (!entry.is_object()) continue;
        const auto name = stringOf(entry, "name");
        const Json* index = sceneMember(entry, "index");
        if (!name || index == nullptr || !index->is_number()) continue;
        const double at = index->get<double>();
        // The negated form also turns away NaN, for which both comparisons are false. An index of
        // 3.0 is read as 3, while 3.5 drops the entry.
        if (!(at >= 0 && at <= 15) || at != std::trunc(at)) continue;
        read.push_back({*name, static_cast<std::int64_t>(at), Condition::list(sceneMember(entry, "conditions"))});
    }
    return read;
}

// A command in text form decides the pass, and its material and bind are then not looked at.
// Conditions are read first because both forms carry them.
WESceneEffectManifest::Pass pass(const Json& json) {
    WESceneEffectManifest::Pass read;
    read.conditions = Condition::list(sceneMember(json, "conditions"));
    if (const auto command = stringOf(json, "command")) {
        const auto source = stringOf(json, "source");
        const auto target = stringOf(json, "target");
        // A bad bind entry is skipped, but this ends the whole manifest: a copy or swap has
        // nothing to work on without both names.
        if (!source || !target) throw WESceneError("effect command " + *command + " without source and target");
        const std::string lowered = platform::asciiLowercased(*command);
        if (lowered == "copy") {
            read.kind = WESceneEffectManifest::Pass::Kind::copy;
        } else if (lowered == "swap") {
            read.kind = WESceneEffectManifest::Pass::Kind::swap;
        } else {
            throw WESceneError("unknown effect command " + *command);
        }
        read.source = *source;
        read.target = *target;
        return read;
    }
    const auto material = stringOf(json, "material");
    if (!material) throw WESceneError("effect pass without a material");
    read.path = *material;
    read.target = stringOf(json, "target");
    read.bind = binds(json);
    return read;
}

WESceneEffectManifest::FBO fbo(const Json& json, std::string name) {
    WESceneEffectManifest::FBO read;
    read.name = std::move(name);
    // Kept at 1 or more because size divides by it: 0.5 becomes 1, so a buffer is not enlarged,
    // and 100 becomes 64.
    read.scale = std::clamp(firstNumber(sceneMember(json, "scale")).value_or(1), 1.0, 64.0);
    read.fit = side(json, "fit");
    read.width = side(json, "width");
    read.height = side(json, "height");
    read.format = WESceneEffectManifest::format(stringOf(json, "format"));
    const Json* unique = sceneMember(json, "unique");
    read.unique = unique != nullptr && unique->is_boolean() && unique->get<bool>();
    // The count has to be exactly four; three numbers are not filled up with an alpha, and the
    // clear then stays unset.
    if (const auto clear = WESceneValues::numbersOf(sceneMember(json, "clear")); clear && clear->size() == 4) {
        read.clear = std::array<float, 4>{static_cast<float>((*clear)[0]), static_cast<float>((*clear)[1]),
                                          static_cast<float>((*clear)[2]), static_cast<float>((*clear)[3])};
    }
    const auto uvs = stringOf(json, "uvs");
    read.repeats = uvs && platform::asciiLowercased(*uvs) == "repeat";
    read.conditions = Condition::list(sceneMember(json, "conditions"));
    return read;
}

}  // namespace

// Matches lowercase names exactly, so list lowers the text before it asks.
std::optional<Condition::Op> Condition::opNamed(std::string_view raw) {
    if (raw == "eq") return Op::eq;
    if (raw == "ge") return Op::ge;
    if (raw == "gt") return Op::gt;
    if (raw == "le") return Op::le;
    if (raw == "lt") return Op::lt;
    return std::nullopt;
}

// One entry can hold several conditions: {"a": 1, "b": {"op": "ge", "value": 2}} gives A with the
// default op and 1, and B with ge and 2. A condition that cannot be read is left out, so it does
// not hold anything back in all.
std::vector<Condition> Condition::list(const Json* value) {
    std::vector<Condition> read;
    if (value == nullptr || !value->is_array()) return read;
    for (const auto& entry : *value) {
        if (!entry.is_object()) continue;
        for (const auto& [key, member] : entry.items()) {
            Condition condition;
            // Condition::all looks the name up in this spelling, so the keys of its combos map
            // have to be upper case to be found.
            condition.combo = platform::asciiUppercased(key);
            if (member.is_object()) {
                const auto opText = stringOf(member, "op");
                const auto op = opText ? Condition::opNamed(platform::asciiLowercased(*opText)) : std::nullopt;
                const auto number = firstNumber(sceneMember(member, "value"));
                if (!op || !number) continue;
                condition.op = *op;
                condition.value = *number;
            } else {
                const auto number = firstNumber(&member);
                if (!number) continue;
                condition.value = *number;
            }
            read.push_back(std::move(condition));
        }
    }
    return read;
}

// The conditions are joined by "and", and an empty list holds. A combo missing from the map places
// no restriction. Values are compared as doubles, so a threshold of 1.5 works against whole combo
// values.
bool Condition::all(const std::vector<Condition>& conditions, const std::map<std::string, std::int64_t>& combos) {
    return std::all_of(conditions.begin(), conditions.end(), [&](const Condition& condition) {
        const auto found = combos.find(condition.combo);
        if (found == combos.end()) return true;
        const auto value = static_cast<double>(found->second);
        switch (condition.op) {
            case Op::eq: return value == condition.value;
            case Op::ge: return value >= condition.value;
            case Op::gt: return value > condition.value;
            case Op::le: return value <= condition.value;
            case Op::lt: return value < condition.value;
        }
        return true;
    });
}

WESceneEffectManifest::WESceneEffectManifest(const Json& json) {
    const auto passObjects = objectsOf(json, "passes");
    if (passObjects.empty()) throw WESceneError("effect has no passes");
    // Counted before a pass is parsed; entries that are not objects were dropped earlier and do
    // not count.
    if (passObjects.size() > maxPasses) {
        throw WESceneError("effect has " + std::to_string(passObjects.size()) + " passes, over " +
                           std::to_string(maxPasses));
    }
    // A single pass with compose set to true marks the whole effect.
    composes = std::any_of(passObjects.begin(), passObjects.end(), [](const Json* object) {
        const Json* compose = sceneMember(*object, "compose");
        return compose != nullptr && compose->is_boolean() && compose->get<bool>();
    });
    for (const Json* object : passObjects) passes.push_back(pass(*object));
    const auto bufferObjects = objectsOf(json, "fbos");
    if (bufferObjects.size() > maxBuffers) {
        throw WESceneError("effect has " + std::to_string(bufferObjects.size()) + " buffers, over " +
                           std::to_string(maxBuffers));
    }
    for (const Json* object : bufferObjects) {
        // Passes refer to buffers by name, so a nameless one is skipped, though it has counted
        // toward the limit above.
        if (auto name = stringOf(*object, "name")) fbos.push_back(fbo(*object, std::move(*name)));
    }
}

// Collects the unique buffers and those that a pass reads before an earlier pass has written them,
// whose content must therefore come from before the run. If the first pass binds a and targets b,
// and the second binds b and targets a, then a is returned and b is not. Conditions are not
// consulted here: a pass counts whether or not it would run.
std::set<std::string> WESceneEffectManifest::persistentBuffers() const {
    std::set<std::string> read;
    for (const auto& buffer : fbos) {
        if (buffer.unique) read.insert(platform::asciiLowercased(buffer.name));
    }
    std::set<std::string> written;
    const auto readBeforeWritten = [&](const std::string& name) {
        std::string lowered = platform::asciiLowercased(name);
        if (!written.contains(lowered)) read.insert(std::move(lowered));
    };
    for (const auto& p : passes) {
        switch (p.kind) {
            case Pass::Kind::material:
                if (p.bind) {
                    // The reads are noted before the target is marked, so a pass that binds its
                    // own target counts as reading the older content.
                    for (const auto& b : *p.bind) readBeforeWritten(b.name);
                }
                if (p.target) written.insert(platform::asciiLowercased(*p.target));
                break;
            case Pass::Kind::copy:
                readBeforeWritten(p.source);
                if (p.target) written.insert(platform::asciiLowercased(*p.target));
                break;
            case Pass::Kind::swap:
                // A swap needs the present content of both sides and produces none, so both count
                // as read and neither as written.
                readBeforeWritten(p.source);
                if (p.target) readBeforeWritten(*p.target);
                break;
        }
    }
    std::set<std::string> names;
    for (const auto& buffer : fbos) names.insert(platform::asciiLowercased(buffer.name));
    // A bind, source or target can name something that is not among this effect's buffers; such
    // names are taken out again.
    std::erase_if(read, [&](const std::string& name) { return !names.contains(name); });
    return read;
}

// Fixed sides apply when both are given; one alone is ignored. Next comes fit, which brings the
// longer side to its value, enlarging if need be, and leaves scale unused: a layer of 200 by 100
// with fit 50 gives 50 by 25. Otherwise scale divides: 8 gives 25 by 12.5, rounded to 13.
std::array<std::int64_t, 2> WESceneEffectManifest::size(const FBO& fbo, const std::array<std::int64_t, 2>& layer) {
    if (fbo.width && fbo.height) return {*fbo.width, *fbo.height};
    // A layer side of zero or less counts as 1, so the fit factor does not divide by zero.
    double w = static_cast<double>(std::max<std::int64_t>(layer[0], 1));
    double h = static_cast<double>(std::max<std::int64_t>(layer[1], 1));
    if (fbo.fit) {
        const double factor = static_cast<double>(*fbo.fit) / std::max(w, h);
        w *= factor;
        h *= factor;
    } else {
        w /= fbo.scale;
        h /= fbo.scale;
    }
    // The clamp comes before the conversion to an integer and leaves at least one pixel: 10
    // divided by 64 is about 0.16, which rounds to 0 and becomes 1.
    const auto pixels = [](double side) {
        return static_cast<std::int64_t>(std::clamp(std::round(side), 1.0, static_cast<double>(maxSide)));
    };
    return {pixels(w), pixels(h)};
}

// Case is ignored, and a missing or unknown name falls back to rgba8 without an error, so a
// misspelt format goes unnoticed here.
WESceneEffectManifest::FBO::Format WESceneEffectManifest::format(const std::optional<std::string>& text) {
    using Format = FBO::Format;
    if (!text) return Format::rgba8;
    const std::string lowered = platform::asciiLowercased(*text);
    if (lowered == "rg88") return Format::rg8;
    if (lowered == "r8") return Format::r8;
    if (lowered == "r16f") return Format::r16f;
    if (lowered == "rg1616f") return Format::rg16f;
    if (lowered == "rgba16161616f") return Format::rgba16f;
    return Format::rgba8;
}

platform::gpu::PixelFormat WESceneEffectManifest::pixelFormat(FBO::Format format) {
    using P = platform::gpu::PixelFormat;
    switch (format) {
        case FBO::Format::rgba8: return P::rgba8Unorm;
        case FBO::Format::rg8: return P::rg8Unorm;
        case FBO::Format::r8: return P::r8Unorm;
        case FBO::Format::r16f: return P::r16Float;
        case FBO::Format::rg16f: return P::rg16Float;
        case FBO::Format::rgba16f: return P::rgba16Float;
    }
    // Reached just for a value outside the enumeration, since each format returns from the switch.
    return P::rgba8Unorm;
}

}  // namespace vorlith
