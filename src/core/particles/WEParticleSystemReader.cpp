// Reading a particle definition from its JSON object. Every reader here turns what does not
// parse into "absent", and the caller applies the key's default: nothing throws.

#include "core/particles/WEParticleSystem.h"
#include "core/particles/WEParticleValues.h"

#include "platform/base/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using Float3 = particles::Float3;
using System = WEParticleSystem;

// A typed view of one JSON block. The lookups go through `member`, and the numeric ones then let
// `values_` resolve what was found, so a missing key, a null and an unreadable value all end as
// "absent" and take the caller's default.
class BlockReader {
public:
    BlockReader(const Json& block, const WEParticleValues& values) : block_(block), values_(values) {}

    // The value of a key; JSON null counts as absent.
    const Json* member(const char* key) const {
        if (!block_.is_object()) return nullptr;
        const auto found = block_.find(key);
        if (found == block_.end() || found->is_null()) return nullptr;
        return &*found;
    }
    // Unlike `member`, this is true for a key that holds null, which lets a caller tell "given but
    // null" from "not given".
    bool has(const char* key) const { return block_.is_object() && block_.contains(key); }

    std::optional<float> number(const char* key) const { return numberOf(member(key)); }
    // Takes the first number when the value holds several. `front` is read unchecked, so a present
    // result from `values_` has to hold at least one number.
    std::optional<float> numberOf(const Json* value) const {
        const auto numbers = values_.numbers(value);
        if (!numbers) return std::nullopt;
        const auto converted = static_cast<float>(numbers->front());
        // A double too large for a float turns into infinity here; that and NaN count as absent,
        // so the default applies instead.
        if (!std::isfinite(converted)) return std::nullopt;
        return converted;
    }
    float number(const char* key, float fallback) const { return number(key).value_or(fallback); }

    std::optional<Float3> vector(const char* key, float fill) const { return vectorOf(member(key), fill); }
    // One number is spread over all three axes, two leave z to `fill`, and numbers past the third
    // are ignored. With fill 1, "2" gives (2, 2, 2) and "2 3" gives (2, 3, 1).
    std::optional<Float3> vectorOf(const Json* value, float fill) const {
        const auto numbers = values_.numbers(value);
        if (!numbers) return std::nullopt;
        const auto& n = *numbers;
        if (n.size() == 1) return Float3{float(n[0]), float(n[0]), float(n[0])};
        if (n.size() == 2) return Float3{float(n[0]), float(n[1]), fill};
        return Float3{float(n[0]), float(n[1]), float(n[2])};
    }
    // `fill` and `fallback` serve different cases: `fill` completes a value of two numbers,
    // `fallback` replaces a value that is absent as a whole.
    Float3 vector(const char* key, float fill, Float3 fallback) const { return vector(key, fill).value_or(fallback); }

    // Initializer angles: one number is a turn about z.
    Float3 angles(const char* key) const {
        const auto numbers = values_.numbers(member(key));
        if (!numbers) return {};
        const auto& n = *numbers;
        // So 1.5 gives (0, 0, 1.5), where `vector` would give (1.5, 1.5, 1.5).
        if (n.size() == 1) return {0, 0, float(n[0])};
        if (n.size() == 2) return {float(n[0]), float(n[1]), 0};
        return {float(n[0]), float(n[1]), float(n[2])};
    }

    // Nearest whole number, halves away from zero, held to 0...max.
    std::int64_t count(const char* key, std::int64_t fallback, std::int64_t max) const {
        const auto value = number(key);
        if (!value) return fallback;
        // The upper limit is applied while the value is still a double, so 1e30 comes down to
        // `max` before the conversion to an integer. 2.5 gives 3 and -2.5 gives 0; the fallback is
        // returned as passed, without the limits.
        const double rounded = std::min(std::round(double(*value)), double(max));
        return std::max<std::int64_t>(static_cast<std::int64_t>(rounded), 0);
    }

    // Truncated toward zero and held to ±2^31; flag bits are tested on it.
    std::int64_t integer(const char* key, std::int64_t fallback) const {
        // The value passes through a float, so whole numbers are exact up to 2^24; the flag bits
        // tested in these readers are 1, 2 and 4, far below that.
        const auto value = number(key);
        if (!value) return fallback;
        const double truncated = std::clamp(std::trunc(double(*value)), -2147483648.0, 2147483648.0);
        return static_cast<std::int64_t>(truncated);
    }

    // Accepts JSON strings alone and does not ask `values_`; a number or an object under the key
    // counts as absent.
    std::optional<std::string> text(const char* key) const {
        const Json* value = member(key);
        if (value == nullptr || !value->is_string()) return std::nullopt;
        return value->get<std::string>();
    }
    // The comparisons in these readers are against lowercase literals, so lowering here makes
    // names and kinds match whatever their case in the file.
    std::string loweredText(const char* key) const { return platform::asciiLowercased(text(key).value_or("")); }

    bool boolean(const char* key, bool fallback) const { return values_.boolean(member(key)).value_or(fallback); }

    // The JSON objects among the first `limit` elements of an array; anything else is none.
    std::vector<const Json*> list(const char* key, std::size_t limit) const {
        std::vector<const Json*> out;
        const Json* value = member(key);
        if (value == nullptr || !value->is_array()) return out;
        // The limit counts array elements before the filter, so entries that are not objects use
        // up places: with a limit of 4, a null followed by four objects gives three. The pointers
        // returned lead into the JSON value and last as long as it does.
        const std::size_t taken = std::min(limit, value->size());
        for (std::size_t i = 0; i < taken; ++i) {
            if ((*value)[i].is_object()) out.push_back(&(*value)[i]);
        }
        return out;
    }

    // The ends are read independently and not put in order. With defaults 1 and 1, a block that
    // gives just a min of 5 becomes 5 to 1.
    System::Range range(float min, float max) const {
        return {number("min", min), number("max", max), number("exponent", 1)};
    }

    // Two non-negative seconds as a closed range from the smaller up to the maximum.
    System::ClosedRange span(const char* minKey, const char* maxKey) const {
        const float low = std::max(number(minKey, 0), 0.0f);
        const float high = std::max(number(maxKey, 0), 0.0f);
        // Lowering the smaller end keeps lower ≤ upper: 3 and 1 become 1 to 1, and a min of 3
        // without a max becomes 0 to 0.
        return {std::min(low, high), high};
    }

    // `fill` also chooses the default end value: 1, passed for colours, ends at white and so
    // changes nothing by default, while 0 ends at zero.
    System::Change change(float fill) const {
        System::Change result;
        result.startValue = vector("startvalue", fill, {1, 1, 1});
        result.endValue = vector("endvalue", fill, fill == 1 ? Float3{1, 1, 1} : Float3{0, 0, 0});
        result.start = number("starttime", 0);
        result.end = number("endtime", 1);
        return result;
    }
    // Size and alpha change a scalar: only the first number of each value counts.
    System::Change scalarChange() const {
        // Just the start and end times survive from this call; both values are overwritten below.
        // A start value of "0.5 2" becomes 0.5 on all three axes.
        System::Change result = change(0);
        const float startValue = number("startvalue", 1);
        const float endValue = number("endvalue", 0);
        result.startValue = {startValue, startValue, startValue};
        result.endValue = {endValue, endValue, endValue};
        return result;
    }

    System::Oscillation oscillation(float scaleMin, float scaleMax) const {
        System::Oscillation result;
        const float frequencyMin = number("frequencymin", 0);
        // The minimum doubles as the default maximum, so a block that gives just a frequencymin of
        // 2 oscillates at exactly 2 rather than in a range from 2 down to 0.
        result.frequency = {frequencyMin, number("frequencymax", frequencyMin), 1};
        result.phase = {number("phasemin", 0), number("phasemax", 6.2831855f), 1};
        result.scale = {number("scalemin", scaleMin), number("scalemax", scaleMax), 1};
        return result;
    }

private:
    // Both are references: the JSON block and the values must outlive the reader, so neither may
    // be a temporary that ends with the constructor call.
    const Json& block_;
    const WEParticleValues& values_;
};

// Gives an axis of unit length, or the fallback when the vector is too short to divide by. (0, 0,
// 5) gives (0, 0, 1), and (0, 0, 0) gives the fallback.
Float3 unitAxisOr(Float3 axis, Float3 fallback) {
    const float size = particles::length(axis);
    // A length that is not finite has no direction either.
    if (!std::isfinite(size) || size <= 0.000001f) return fallback;
    return axis / size;
}

// `name` must already be lowercase. An empty result tells the constructor to record the name as
// unsupported, so a bad setting inside a known emitter must fall back to its default and not
// return empty.
std::optional<System::Emitter> readEmitter(const BlockReader& block, const std::string& name) {
    System::Emitter emitter;
    if (name == "sphererandom") {
        emitter.shape = System::Emitter::Shape::sphere;
    } else if (name == "boxrandom") {
        emitter.shape = System::Emitter::Shape::box;
    } else {
        return std::nullopt;
    }
    const std::int64_t flags = block.integer("flags", 0);
    emitter.onePerFrame = (flags & 2) != 0;
    // Without bit 4 the periodic keys are ignored, even when the block has them. The presence of
    // `periodic` also matters to `emitsSteadily`, where it stands in for a rate above 0.
    if ((flags & 4) != 0) {
        System::Periodic periodic;
        periodic.duration = block.span("minperiodicduration", "maxperiodicduration");
        periodic.delay = block.span("minperiodicdelay", "maxperiodicdelay");
        if (const auto most = block.number("maxtoemitperperiod")) {
            // Clamped before the conversion, then truncated rather than rounded as in `count`: 2.9
            // gives 2. A given 0 is stored as 0, which differs from leaving the limit unset.
            periodic.maxPerWindow = static_cast<std::int64_t>(std::trunc(std::clamp(*most, 0.0f, 100000.0f)));
        }
        emitter.periodic = periodic;
    }
    const std::int64_t mode = block.integer("audioprocessingmode", 0);
    // Any other mode leaves `audio` unset, so the remaining audio keys are not read and
    // `emitsSteadily` may count the emitter.
    if (mode >= 1 && mode <= 3) {
        System::Audio audio;
        audio.channel = mode;
        const std::int64_t start = block.count("audioprocessingfrequencystart", 0, 15);
        const std::int64_t end = block.count("audioprocessingfrequencyend", 15, 15);
        // Reversed ends are swapped to keep the range closed: a start of 12 and an end of 4 give
        // bands 4 to 12.
        audio.bands = {std::min(start, end), std::max(start, end)};
        // Read as a vector to accept a pair, then z is discarded. A single number such as 0.5 sets
        // both bounds to 0.5.
        const Float3 bounds = block.vector("audioprocessingbounds", 1, {0, 1, 1});
        audio.bounds = {bounds.x, bounds.y};
        audio.exponent = block.number("audioprocessingexponent", 1);
        emitter.audio = audio;
    }
    emitter.distanceMin = block.vector("distancemin", 0, {});
    // Needs `distanceMin`, so that must be read first. A sphere with just a distancemin of 50 gets
    // 50 as its maximum too, while a box defaults to 256 on each axis.
    const Float3 defaultMax =
        emitter.shape == System::Emitter::Shape::sphere ? emitter.distanceMin : Float3{256, 256, 256};
    emitter.distanceMax = block.vector("distancemax", 0, defaultMax);
    emitter.rate = std::clamp(block.number("rate", 10), 0.0f, 1000000.0f);
    emitter.instantaneous = block.count("instantaneous", 0, 100000);
    // A negative duration becomes 0, which means that the emitter never stops, not that it ends at
    // once.
    emitter.duration = std::max(block.number("duration", 0), 0.0f);
    emitter.delay = std::max(block.number("delay", 0), 0.0f);
    emitter.origin = block.vector("origin", 0, {});
    // A value of two numbers gets z = 1 here, while the default for an absent key has z = 0: "1 1"
    // gives (1, 1, 1), no key gives (1, 1, 0).
    emitter.directions = block.vector("directions", 1, System::defaultDirections());
    emitter.sign = block.vector("sign", 0, {});
    emitter.speedMin = block.number("speedmin", 0);
    emitter.speedMax = block.number("speedmax", 0);
    // Held to 7 because the definition has eight control points; 9 becomes 7 and stays a valid
    // index.
    emitter.controlPoint = block.count("controlpoint", 0, 7);
    return emitter;
}

// Chooses the variant alternative by the lowercase name. The defaults passed here match those in
// the structs, so a block that holds nothing but its name equals a default-constructed
// initializer.
std::optional<System::Initializer> readInitializer(const BlockReader& block, const std::string& name) {
    if (name == "lifetimerandom") return System::LifetimeRandom{block.range(1, 1)};
    if (name == "sizerandom") return System::SizeRandom{block.range(20, 20)};
    if (name == "alpharandom") return System::AlphaRandom{block.range(1, 1)};
    if (name == "colorrandom") {
        System::ColorRandom color;
        // The fill is 255 because it is applied before the division, so a missing blue ends as 1.
        // "255 51 0" gives (1, 0.2, 0).
        color.min = block.vector("min", 255, {255, 255, 255}) / 255.0f;
        const auto max = block.vector("max", 255);
        // Without a max the colour is constant: it takes the minimum that was just converted, so
        // this has to follow the line that sets `color.min`.
        color.max = max ? *max / 255.0f : color.min;
        color.exponent = block.number("exponent", 1);
        return color;
    }
    // A single number means something different in the next two kinds: here 10 gives (10, 10, 10),
    // while rotations read through `angles` get (0, 0, 10).
    if (name == "velocityrandom") return System::VelocityRandom{block.vector("min", 0, {}), block.vector("max", 0, {})};
    if (name == "rotationrandom") return System::RotationRandom{block.angles("min"), block.angles("max")};
    if (name == "angularvelocityrandom") {
        return System::AngularVelocityRandom{block.angles("min"), block.angles("max")};
    }
    if (name == "turbulentvelocityrandom") {
        System::TurbulentVelocityRandom turbulent;
        turbulent.scale = block.number("scale", 1);
        turbulent.timescale = block.number("timescale", 1);
        turbulent.offset = block.number("offset", 0);
        turbulent.speed = {block.number("speedmin", 100), block.number("speedmax", 250), 1};
        turbulent.phase = {block.number("phasemin", 0), block.number("phasemax", 0), 1};
        turbulent.forward = block.vector("forward", 0, {0, 1, 0});
        turbulent.normal = block.vector("normal", 0, {0, 0, 1});
        return turbulent;
    }
    if (name == "mapsequencearoundcontrolpoint") {
        System::MapSequenceAroundControlPoint map;
        // `count` alone would let 0 through; the outer maximum raises it, so the stored length of
        // the sequence is from 1 to 100,000.
        map.count = std::max<std::int64_t>(block.count("count", 32, 100000), 1);
        map.controlPoint = block.count("controlpoint", 0, 7);
        map.axis = block.vector("axis", 0, {0, 0, 1});
        map.speedMin = block.vector("speedmin", 0, {});
        map.speedMax = block.vector("speedmax", 0, {});
        return map;
    }
    return std::nullopt;
}

// Works like `readInitializer`, but covers just the operator's own settings; the constructor reads
// its blend window from the same block through `readWindow`.
std::optional<System::Operator> readOperator(const BlockReader& block, const std::string& name) {
    if (name == "movement") {
        return System::Movement{block.vector("gravity", 0, {}), block.number("drag", 0),
                                (block.integer("flags", 0) & 1) != 0};
    }
    if (name == "angularmovement")
        return System::AngularMovement{block.vector("force", 0, {}), block.number("drag", 0)};
    if (name == "alphafade") return System::AlphaFade{block.number("fadeintime", 0), block.number("fadeouttime", 0.5f)};
    if (name == "sizechange") return System::SizeChange{block.scalarChange()};
    // Colours keep three separate components and complete a pair with 1, whereas size and alpha go
    // through `scalarChange` and hold one number repeated.
    if (name == "colorchange") return System::ColorChange{block.change(1)};
    if (name == "alphachange") return System::AlphaChange{block.scalarChange()};
    if (name == "oscillatealpha") return System::OscillateAlpha{block.oscillation(0, 1)};
    if (name == "oscillatesize") return System::OscillateSize{block.oscillation(0, 1)};
    if (name == "oscillateposition") {
        // A mask of two numbers gets z = 0, so "1 1" leaves z masked out, while an absent mask
        // keeps all three axes.
        return System::OscillatePosition{block.oscillation(0, 1), block.vector("mask", 0, {1, 1, 1})};
    }
    if (name == "turbulence") {
        System::Turbulence turbulence;
        turbulence.scale = block.number("scale", 0.005f);
        turbulence.timescale = block.number("timescale", 1);
        turbulence.speed = {block.number("speedmin", 500), block.number("speedmax", 1000), 1};
        turbulence.phase = {block.number("phasemin", 0), block.number("phasemax", 0), 1};
        turbulence.mask = block.vector("mask", 0, {1, 1, 1});
        return turbulence;
    }
    if (name == "controlpointattract") {
        System::ControlPointAttract attract;
        attract.controlPoint = block.count("controlpoint", 0, 7);
        // "offset" wins whenever the key is there, even holding null.
        const char* offsetKey = block.has("offset") ? "offset" : "origin";
        // With "offset" set to null, `has` picks that key but `vector` finds nothing, so the
        // offset is zero and "origin" is not consulted.
        attract.offset = block.vector(offsetKey, 0, {});
        attract.scale = block.number("scale", 0);
        attract.threshold = std::max(block.number("threshold", 0.05f), 0.0f);
        // The flag decides whether a threshold exists. When it is set and the key is missing, the
        // threshold is present with the value 0, not absent.
        if ((block.integer("flags", 0) & 1) != 0) attract.deleteThreshold = block.number("deletethreshold", 0);
        return attract;
    }
    if (name == "vortex") {
        System::Vortex vortex;
        // `Vortex::axis` is promised to be of unit length, so it is normalized on reading; a zero
        // or non-finite axis turns into z.
        vortex.axis = unitAxisOr(block.vector("axis", 0, {0, 0, 1}), {0, 0, 1});
        vortex.controlPoint = block.count("controlpoint", 0, 7);
        vortex.offset = block.vector("offset", 0, {});
        vortex.distance = {block.number("distanceinner", 0), block.number("distanceouter", 1000)};
        vortex.speed = {block.number("speedinner", 0), block.number("speedouter", 0)};
        vortex.flatten = (block.integer("flags", 0) & 1) != 0;
        return vortex;
    }
    if (name == "capvelocity") return System::CapVelocity{std::max(block.number("maxspeed", 100), 0.0f)};
    return std::nullopt;
}

std::optional<System::Window> readWindow(const BlockReader& block) {
    // One key is enough to make a window, and the others take the edges that leave the operator at
    // full weight. A lone blendinend of 0.2 gives 0, 0.2, 1, 1, a fade over the first fifth of
    // life. Keys holding null do not count.
    const bool present = block.member("blendinstart") != nullptr || block.member("blendinend") != nullptr ||
                         block.member("blendoutstart") != nullptr || block.member("blendoutend") != nullptr;
    if (!present) return std::nullopt;
    return System::Window{block.number("blendinstart", 0), block.number("blendinend", 0),
                          block.number("blendoutstart", 1), block.number("blendoutend", 1)};
}

std::optional<System::Renderer> readRenderer(const BlockReader& block, const std::string& name) {
    // Read ahead of the name checks because both rope kinds use it; for the sprite kinds the value
    // is dropped.
    const std::int64_t subdivision = block.count("subdivision", 0, 16);
    if (name == "sprite") return System::Sprite{};
    if (name == "spritetrail") {
        return System::SpriteTrail{std::max(block.number("length", 0.05f), 0.0f),
                                   std::max(block.number("minlength", 1), 0.0f),
                                   std::max(block.number("maxlength", 1'000'000'000), 0.0f)};
    }
    if (name == "rope") return System::Rope{subdivision, block.number("uvscale", 1)};
    if (name == "ropetrail") {
        System::RopeTrail trail;
        trail.length = std::max(block.number("length", 1), 0.0f);
        trail.segments = block.count("segments", 16, 64);
        // Raises 0 and 1 to 2, so a trail has from 2 to 64 segments.
        if (trail.segments < 3) trail.segments = 2;
        trail.subdivision = subdivision;
        trail.uvScale = block.number("uvscale", 1);
        trail.fadeAlpha = block.boolean("fadealpha", false);
        return trail;
    }
    return std::nullopt;
}

System::Orientation readOrientation(const BlockReader& block) {
    System::Orientation orientation;
    // The axis is stored as read, not normalized, because `Orientation::basis` does that and
    // handles a zero axis. For other orientations it stays unset, which selects the standard axes.
    if (block.loweredText("orientation") == "fixed") orientation.axis = block.vector("axis", 0, {0, 0, 1});
    orientation.worldspace = (block.integer("flags", 0) & 1) != 0;
    return orientation;
}

// A child without a text under "name" is dropped. The path keeps its case, unlike the type, and a
// type that matches none of the event kinds leaves the child static.
std::optional<System::Child> readChild(const BlockReader& block) {
    const auto path = block.text("name");
    if (!path) return std::nullopt;
    System::Child child;
    child.path = *path;
    const std::string kind = block.loweredText("type");
    if (kind == "eventfollow") {
        child.kind = System::Child::Kind::eventFollow;
    } else if (kind == "eventspawn") {
        child.kind = System::Child::Kind::eventSpawn;
    } else if (kind == "eventdeath") {
        child.kind = System::Child::Kind::eventDeath;
    }
    child.origin = block.vector("origin", 0, {});
    child.angles = block.vector("angles", 0, {});
    child.scale = block.vector("scale", 1, {1, 1, 1});
    child.maxCount = std::max<std::int64_t>(block.count("maxcount", 64, 100000), 1);
    child.probability = block.number("probability", 1);
    // Without the flag the start index is 8, one past the last control point, which means none are
    // fed. With it, a missing key gives 0 and a larger number is held to 8.
    child.controlPointsFrom = (block.integer("flags", 0) & 1) != 0 ? block.count("controlpointstartindex", 0, 8) : 8;
    return child;
}

System::ControlPoint readControlPoint(const BlockReader& block) {
    return {block.vector("offset", 0, {}), block.integer("flags", 0), block.count("parentcontrolpoint", 0, 7)};
}

}  // namespace

// Reads the scalar settings, then the named lists, then children and control points. The lists
// keep file order, which matters because initializers and operators are applied in that order.
WEParticleSystem::WEParticleSystem(const nlohmann::json& json, const WEParticleValues& values) {
    // Static because `top` keeps a reference to it for the whole constructor.
    static const Json empty = Json::object();
    const BlockReader top(json.is_object() ? json : empty, values);

    material = top.text("material");
    maxCount = top.count("maxcount", 100, maxParticles);
    startTime = std::max(top.number("starttime", 0), 0.0f);
    // Negative flags are reset to 0 before any bit is tested: -1 has bit 0 set and would otherwise
    // read as world space.
    flags = std::max<std::int64_t>(top.integer("flags", 0), 0);
    animationMode =
        top.loweredText("animationmode") == "randomframe" ? AnimationMode::randomFrame : AnimationMode::sequence;
    sequenceMultiplier = top.number("sequencemultiplier", 1);

    // Named blocks: a name this engine does not implement leaves the block out and names it.
    const auto readNamed = [&](const BlockReader& source, const char* key, std::size_t limit, const char* kind,
                               const auto& read) {
        // Blocks with unknown names have already used up places in the limit, so dropping them
        // does not let later blocks in. An unknown emitter named "Foo" is recorded as "emitter
        // foo".
        for (const Json* element : source.list(key, limit)) {
            const BlockReader block(*element, values);
            const std::string name = block.loweredText("name");
            if (!read(block, name)) unsupported.push_back(std::string(kind) + " " + name);
        }
    };
    readNamed(top, "emitter", maxEmitters, "emitter", [&](const BlockReader& block, const std::string& name) {
        const auto emitter = readEmitter(block, name);
        if (emitter) emitters.push_back(*emitter);
        return emitter.has_value();
    });
    readNamed(top, "initializer", maxInitializers, "initializer",
              [&](const BlockReader& block, const std::string& name) {
                  const auto initializer = readInitializer(block, name);
                  if (initializer) initializers.push_back(*initializer);
                  return initializer.has_value();
              });
    readNamed(top, "operator", maxOperators, "operator", [&](const BlockReader& block, const std::string& name) {
        const auto op = readOperator(block, name);
        // Operator and window are stored as a pair, so a dropped operator cannot shift the windows
        // of those after it.
        if (op) operators.emplace_back(*op, readWindow(block));
        return op.has_value();
    });
    renderers.clear();
    orientations.clear();
    // Without a list of renderers the particles are drawn as sprites.
    const Json* rendererList = top.member("renderer");
    // Shaped like a definition with one sprite block, so the default goes through the same reading
    // path as a renderer list from the file. It is static because the reader holds a reference to
    // it.
    static const Json spriteOnly = Json{{"renderer", Json::array({Json{{"name", "sprite"}}})}};
    // Just a missing list or a value that is not an array brings in the sprite. An empty array, or
    // one with nothing but unknown names, leaves the system without renderers.
    const BlockReader rendererSource(rendererList != nullptr && rendererList->is_array() ? json : spriteOnly, values);
    readNamed(rendererSource, "renderer", maxRenderers, "renderer",
              [&](const BlockReader& block, const std::string& name) {
                  const auto renderer = readRenderer(block, name);
                  if (renderer) {
                      renderers.push_back(*renderer);
                      // Added together with the renderer so that both lists keep the same length
                      // and index i in one belongs to index i in the other.
                      orientations.push_back(readOrientation(block));
                  }
                  return renderer.has_value();
              });
    for (const Json* element : top.list("children", maxChildren)) {
        // Unlike the named blocks, a child that cannot be read leaves no entry in `unsupported`.
        if (auto child = readChild(BlockReader(*element, values))) children.push_back(*child);
    }
    std::size_t index = 0;
    for (const Json* element : top.list("controlpoint", controlPointCount)) {
        // `index` advances per object found, not per array position, so a null ahead of an object
        // does not leave a gap. The list limit keeps it below 8, and points not given keep their
        // defaults.
        controlPoints[index++] = readControlPoint(BlockReader(*element, values));
    }
}

}  // namespace vorlith
