#pragma once

#include "core/particles/ParticleMath.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vorlith {

class WEParticleValues;

// One Wallpaper Engine particle definition after reading: a plain value in which every
// setting carries its default, every count, rate and index is held to its limit, and every
// block whose kind the engine does not implement has been dropped and named in
// `unsupported`. Reading never fails: what is malformed reads as absent and takes the
// default, so the entries of `unsupported` are the only trace a definition leaves of what
// this engine leaves out.
struct WEParticleSystem {
    using Float3 = particles::Float3;

    // List limits: at most this many blocks are read, whatever the file holds.
    static constexpr std::size_t maxEmitters = 16;
    static constexpr std::size_t maxInitializers = 16;
    static constexpr std::size_t maxOperators = 16;
    static constexpr std::size_t maxRenderers = 4;
    static constexpr std::size_t maxChildren = 16;
    static constexpr std::size_t controlPointCount = 8;
    static constexpr std::int64_t maxParticles = 100'000;

    enum class AnimationMode { sequence, randomFrame };

    // A random range, stored as read: `min` may exceed `max`.
    struct Range {
        float min = 0, max = 0, exponent = 1;
        friend bool operator==(const Range&, const Range&) = default;
    };
    // Closed ranges, lower ≤ upper: of seconds, and of spectrum band indices.
    struct ClosedRange {
        float lower = 0, upper = 0;
        friend bool operator==(const ClosedRange&, const ClosedRange&) = default;
    };
    struct IndexRange {
        std::int64_t lower = 0, upper = 0;
        friend bool operator==(const IndexRange&, const IndexRange&) = default;
    };

    struct Periodic {
        ClosedRange duration;  // seconds
        ClosedRange delay;     // seconds
        std::optional<std::int64_t> maxPerWindow;
        friend bool operator==(const Periodic&, const Periodic&) = default;
    };

    struct Audio {
        std::int64_t channel = 1;  // 1, 2 or 3
        IndexRange bands{0, 15};
        std::pair<float, float> bounds{0, 1};
        float exponent = 1;
        friend bool operator==(const Audio&, const Audio&) = default;
    };

    struct Emitter {
        enum class Shape { sphere, box };
        Shape shape = Shape::sphere;
        float rate = 10;
        std::int64_t instantaneous = 0;
        float duration = 0;  // 0: never stops
        float delay = 0;
        Float3 origin;
        Float3 directions{1, 1, 0};
        Float3 distanceMin;
        Float3 distanceMax;
        Float3 sign;
        float speedMin = 0, speedMax = 0;
        std::int64_t controlPoint = 0;
        bool onePerFrame = false;
        std::optional<Periodic> periodic;
        std::optional<Audio> audio;
        friend bool operator==(const Emitter&, const Emitter&) = default;
    };

    // Initializers: start values of a new particle, applied in file order.
    struct LifetimeRandom {
        Range range{1, 1, 1};
        friend bool operator==(const LifetimeRandom&, const LifetimeRandom&) = default;
    };
    struct SizeRandom {
        Range range{20, 20, 1};
        friend bool operator==(const SizeRandom&, const SizeRandom&) = default;
    };
    struct AlphaRandom {
        Range range{1, 1, 1};
        friend bool operator==(const AlphaRandom&, const AlphaRandom&) = default;
    };
    struct ColorRandom {
        Float3 min{1, 1, 1}, max{1, 1, 1};  // 0 to 1 (the file gives 0 to 255)
        float exponent = 1;
        friend bool operator==(const ColorRandom&, const ColorRandom&) = default;
    };
    struct VelocityRandom {
        Float3 min, max;
        friend bool operator==(const VelocityRandom&, const VelocityRandom&) = default;
    };
    struct RotationRandom {
        Float3 min, max;
        friend bool operator==(const RotationRandom&, const RotationRandom&) = default;
    };
    struct AngularVelocityRandom {
        Float3 min, max;
        friend bool operator==(const AngularVelocityRandom&, const AngularVelocityRandom&) = default;
    };
    struct TurbulentVelocityRandom {
        float scale = 1, timescale = 1, offset = 0;
        Range speed{100, 250, 1};
        Range phase{0, 0, 1};
        Float3 forward{0, 1, 0};
        Float3 normal{0, 0, 1};
        friend bool operator==(const TurbulentVelocityRandom&, const TurbulentVelocityRandom&) = default;
    };
    struct MapSequenceAroundControlPoint {
        std::int64_t count = 32;
        std::int64_t controlPoint = 0;
        Float3 axis{0, 0, 1};
        Float3 speedMin, speedMax;
        friend bool operator==(const MapSequenceAroundControlPoint&, const MapSequenceAroundControlPoint&) = default;
    };
    using Initializer =
        std::variant<LifetimeRandom, SizeRandom, AlphaRandom, ColorRandom, VelocityRandom, RotationRandom,
                     AngularVelocityRandom, TurbulentVelocityRandom, MapSequenceAroundControlPoint>;

    // A change over a particle's life, from `startValue` at life fraction `start` to
    // `endValue` at `end`.
    struct Change {
        float start = 0, end = 1;
        Float3 startValue{1, 1, 1}, endValue{1, 1, 1};
        friend bool operator==(const Change&, const Change&) = default;
    };
    struct Oscillation {
        Range frequency{0, 0, 1};
        Range phase{0, 6.2831855f, 1};
        Range scale{0, 1, 1};
        friend bool operator==(const Oscillation&, const Oscillation&) = default;
    };

    // Operators: what happens to live particles each step, in file order.
    struct Movement {
        Float3 gravity;
        float drag = 0;
        bool worldGravity = false;
        friend bool operator==(const Movement&, const Movement&) = default;
    };
    struct AngularMovement {
        Float3 force;
        float drag = 0;
        friend bool operator==(const AngularMovement&, const AngularMovement&) = default;
    };
    struct AlphaFade {
        float fadeIn = 0, fadeOut = 0.5f;
        friend bool operator==(const AlphaFade&, const AlphaFade&) = default;
    };
    struct SizeChange {
        Change change{0, 1, {1, 1, 1}, {0, 0, 0}};
        friend bool operator==(const SizeChange&, const SizeChange&) = default;
    };
    struct ColorChange {
        Change change;
        friend bool operator==(const ColorChange&, const ColorChange&) = default;
    };
    struct AlphaChange {
        Change change{0, 1, {1, 1, 1}, {0, 0, 0}};
        friend bool operator==(const AlphaChange&, const AlphaChange&) = default;
    };
    struct OscillateAlpha {
        Oscillation oscillation;
        friend bool operator==(const OscillateAlpha&, const OscillateAlpha&) = default;
    };
    struct OscillateSize {
        Oscillation oscillation;
        friend bool operator==(const OscillateSize&, const OscillateSize&) = default;
    };
    struct OscillatePosition {
        Oscillation oscillation;
        Float3 mask{1, 1, 1};
        friend bool operator==(const OscillatePosition&, const OscillatePosition&) = default;
    };
    struct Turbulence {
        float scale = 0.005f, timescale = 1;
        Range speed{500, 1000, 1};
        Range phase{0, 0, 1};
        Float3 mask{1, 1, 1};
        friend bool operator==(const Turbulence&, const Turbulence&) = default;
    };
    struct ControlPointAttract {
        std::int64_t controlPoint = 0;
        Float3 offset;
        float scale = 0, threshold = 0.05f;
        std::optional<float> deleteThreshold;
        friend bool operator==(const ControlPointAttract&, const ControlPointAttract&) = default;
    };
    struct Vortex {
        std::int64_t controlPoint = 0;
        Float3 offset;
        Float3 axis{0, 0, 1};                       // unit length
        std::pair<float, float> distance{0, 1000};  // inner, outer
        std::pair<float, float> speed{0, 0};        // inner, outer
        bool flatten = false;
        friend bool operator==(const Vortex&, const Vortex&) = default;
    };
    struct CapVelocity {
        float maxSpeed = 100;
        friend bool operator==(const CapVelocity&, const CapVelocity&) = default;
    };
    using Operator =
        std::variant<Movement, AngularMovement, AlphaFade, SizeChange, ColorChange, AlphaChange, OscillateAlpha,
                     OscillateSize, OscillatePosition, Turbulence, ControlPointAttract, Vortex, CapVelocity>;

    // The part of a particle's life in which an operator acts fully, fading in and out at
    // its edges.
    struct Window {
        float inStart = 0, inEnd = 0, outStart = 1, outEnd = 1;
        friend bool operator==(const Window&, const Window&) = default;
        // The operator's weight at life fraction t: 1 inside the window, 0 outside.
        float weight(float t) const;
    };

    // Renderers: how the vertex writer draws the particles.
    struct Sprite {
        friend bool operator==(const Sprite&, const Sprite&) = default;
    };
    struct SpriteTrail {
        float length = 0.05f, minLength = 1, maxLength = 1'000'000'000;
        friend bool operator==(const SpriteTrail&, const SpriteTrail&) = default;
    };
    struct Rope {
        std::int64_t subdivision = 0;
        float uvScale = 1;
        friend bool operator==(const Rope&, const Rope&) = default;
    };
    struct RopeTrail {
        float length = 1;
        std::int64_t segments = 16, subdivision = 0;
        float uvScale = 1;
        bool fadeAlpha = false;
        friend bool operator==(const RopeTrail&, const RopeTrail&) = default;
    };
    using Renderer = std::variant<SpriteTrail, Rope, RopeTrail, Sprite>;

    struct Orientation {
        std::optional<Float3> axis;
        bool worldspace = false;
        friend bool operator==(const Orientation&, const Orientation&) = default;

        struct Basis {
            Float3 right, up, forward;
            friend bool operator==(const Basis&, const Basis&) = default;
        };
        // The renderer's axes: the standard ones, or a frame whose forward is `axis`.
        Basis basis() const;
    };

    struct Child {
        enum class Kind { staticChild, eventFollow, eventSpawn, eventDeath };
        std::string path;
        Kind kind = Kind::staticChild;
        Float3 origin, angles;
        Float3 scale{1, 1, 1};
        std::int64_t maxCount = 64;
        float probability = 1;
        std::int64_t controlPointsFrom = 8;  // 8: none fed
        friend bool operator==(const Child&, const Child&) = default;
    };

    struct ControlPoint {
        Float3 offset;
        std::int64_t flags = 0;
        std::int64_t parent = 0;
        friend bool operator==(const ControlPoint&, const ControlPoint&) = default;
    };

    std::optional<std::string> material;
    std::int64_t maxCount = 100;
    float startTime = 0;
    std::int64_t flags = 0;  // bit 0: world space
    AnimationMode animationMode = AnimationMode::sequence;
    float sequenceMultiplier = 1;
    std::vector<Emitter> emitters;
    std::vector<Initializer> initializers;
    std::vector<std::pair<Operator, std::optional<Window>>> operators;
    std::vector<Renderer> renderers;
    std::vector<Orientation> orientations;  // one per renderer
    std::vector<Child> children;
    std::array<ControlPoint, controlPointCount> controlPoints{};
    std::vector<std::string> unsupported;

    friend bool operator==(const WEParticleSystem&, const WEParticleSystem&) = default;

    // The definition of an empty JSON object: every default, one sprite renderer.
    WEParticleSystem();
    // Reads a definition's top-level JSON object (anything else reads as an empty object),
    // resolving every setting through `values`.
    WEParticleSystem(const nlohmann::json& json, const WEParticleValues& values);

    // An emitter that never stops: no duration, no audio, and a rate or periodic windows.
    bool emitsSteadily() const;
    bool isWorldSpace() const { return (flags & 1) != 0; }

    static const Float3& defaultDirections();
};

}  // namespace vorlith
