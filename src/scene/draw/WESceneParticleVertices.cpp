// The per-frame vertices of particle groups: one billboard quad per sprite and smoothed
// camera-facing strips for ropes, written straight into the frame's vertex memory.

#include "core/particles/WEParticleRandom.h"
#include "scene/draw/WESceneDrawPlan.h"
#include "scene/particles/WESceneParticleRun.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

namespace vorlith {

namespace {

using Float3 = particles::Float3;
using Float4 = particles::Float4;
using Float4x4 = particles::Float4x4;
using Plane = WEParticleSimulation::Plane;
using Feed = WESceneParticleSystem::Feed;

// Mostly compared with squared lengths, so a vector shorter than about 1e-6 counts as zero.
// basis() also holds a determinant against it.
constexpr float tiny = 1e-12f;

float at(const WEParticleSimulation& simulation, int plane, std::int64_t i) { return simulation.plane(plane)[i]; }

// Reads three consecutive planes, so the x, y, z and r, g, b planes have to stay adjacent and in
// that order in the Plane enumeration.
Float3 triple(const WEParticleSimulation& simulation, int first, std::int64_t i) {
    return {at(simulation, first, i), at(simulation, first + 1, i), at(simulation, first + 2, i)};
}

Float3 column(const Float4x4& m, int c) { return {m(0, c), m(1, c), m(2, c)}; }

// The size scale a transform gives sprites (mean of its x and y axes) and the rope
// estimate (sum of all three, never below what any axis stretches).
float spriteScale(const std::optional<Float4x4>& t) {
    return t ? (particles::length(column(*t, 0)) + particles::length(column(*t, 1))) / 2 : 1;
}
float quadScale(const std::optional<Float4x4>& t) {
    return t ? particles::length(column(*t, 0)) + particles::length(column(*t, 1)) + particles::length(column(*t, 2))
             : 1;
}

Float3 placed(const std::optional<Float4x4>& t, Float3 p) { return t ? t->point(p) : p; }

// Extra quads a segment of this length is cut into.
std::int64_t cuts(float length, float scale, float pixels, std::int64_t subdivision) {
    // A quarter of the on-screen length, capped by the subdivision: length 2 at scale 1 and 8
    // pixels a unit wants 4 cuts, and a subdivision of 3 leaves 3. A NaN product becomes 0 here,
    // because std::max keeps its first argument when the comparison fails.
    const double wanted = 0.25 * static_cast<double>(length) * scale * pixels;
    const double k = std::min(static_cast<double>(subdivision), std::max(0.0, wanted));
    return std::isfinite(k) ? static_cast<std::int64_t>(std::floor(k)) : 0;
}

// A view of one particle's part of the shared trail storage, where every particle owns a block of
// `segments` slots used as a ring. `head` is the slot of the newest point and `count` says how
// many points may be read.
struct Trail {
    std::int64_t count = 0, head = 0, segments = 0;
    // Ring index of the j-th newest trail point of particle i.
    std::size_t index(std::int64_t i, std::int64_t j) const {
        // Adding segments before subtracting j keeps the remainder from going negative. With 4
        // segments, head 1, particle 2 and j 3 the index is 8 + (1 + 4 - 3) % 4 = 10.
        return static_cast<std::size_t>(i * segments + (head + segments - j) % segments);
    }
};

Trail trailOf(const WEParticleSimulation& simulation, std::int64_t i) {
    Trail trail;
    trail.segments = simulation.trailSegments();
    // Leaves count at 0, so callers never reach index(), whose remainder would divide by zero, and
    // the clamp below never gets an upper bound of -1.
    if (trail.segments < 1) return trail;
    const float filled = at(simulation, Plane::trailFilled, i), head = at(simulation, Plane::trailHead, i);
    // The counters live in float planes, so a non-finite value is turned into 0 before the integer
    // conversion, which is undefined for NaN and infinity.
    trail.count =
        std::isfinite(filled) ? std::clamp<std::int64_t>(static_cast<std::int64_t>(filled), 0, trail.segments) : 0;
    trail.head =
        std::isfinite(head) ? std::clamp<std::int64_t>(static_cast<std::int64_t>(head), 0, trail.segments - 1) : 0;
    // A ring shorter than the storage promises is read no further than it goes.
    if (static_cast<std::size_t>((i + 1) * trail.segments) > simulation.trail().size()) trail.count = 0;
    return trail;
}

// The particle's colour after the overrides, and whether it shows at all.
std::optional<Float4> colourOf(const WEParticleSimulation& simulation, std::int64_t i,
                               const WEParticleOverrides& overrides) {
    // An override colour replaces the particle's own colour; it is not multiplied with it.
    const Float3 rgb = overrides.color ? *overrides.color : triple(simulation, Plane::colorR, i);
    const float a = std::clamp(at(simulation, Plane::alpha, i) * overrides.alpha, 0.0f, 255.0f);
    // Written as a negation so that a NaN alpha, which passes through the clamp unchanged, is
    // hidden too. Alpha may go up to 255, while the colour channels are held within 0..1.
    if (!(a > 0)) return std::nullopt;
    return Float4{std::clamp(rgb.x, 0.0f, 1.0f), std::clamp(rgb.y, 0.0f, 1.0f), std::clamp(rgb.z, 0.0f, 1.0f), a};
}

// Scale of a point under the perspective term; none behind the eye.
std::optional<float> perspective(const std::optional<WESceneParticleSystem::Depth>& depth, Float3 p) {
    if (!depth) return 1.0f;
    // The scale is distance / w, so a point whose row term is 0 keeps its size. With distance 100
    // and a term of 50, w is 50 and the point counts twice as large.
    const float w = depth->distance - (depth->row.x * p.x + depth->row.y * p.y + depth->row.z * p.z + depth->row.w);
    // Keeps the scale below 1000 and rejects a NaN w.
    if (!(w > 0.001f * depth->distance)) return std::nullopt;
    return depth->distance / w;
}

// In random-frame mode the value depends only on the particle's stored word, so it holds still
// while that word does. The plane keeps the word as raw bits, hence the bit_cast instead of a
// numeric conversion. Otherwise the value follows the age: age 1 of lifetime 4 with multiplier 2
// gives 0.5.
float frameValue(const WEParticleSimulation& simulation, std::int64_t i) {
    if (simulation.system().animationMode == WEParticleSystem::AnimationMode::randomFrame) {
        return particlehash::unit(std::bit_cast<std::uint32_t>(at(simulation, Plane::randomWord, i)) + 0x60E3AB1Bu);
    }
    return at(simulation, Plane::age, i) / at(simulation, Plane::lifetime, i) * simulation.system().sequenceMultiplier;
}

// Writes attributes of one vertex; attributes the program lacks are left alone.
class VertexWriter {
public:
    VertexWriter(const WEParticleVertexLayout& layout, std::byte* into) : layout_(layout), into_(into) {}

    void vertex(std::int64_t quad, int k, Float3 position, Float4 texCoord, Float4 color, Float4 velocity,
                std::array<float, 2> rotation) const {
        // Quad q owns vertices 4q to 4q + 3, packed without gaps. Bounds are not checked here; the
        // callers compare their quad count with the room first.
        std::byte* base = into_ + (4 * quad + k) * layout_.stride;
        put(base, layout_.position, std::array<float, 3>{position.x, position.y, position.z});
        put(base, layout_.texCoord, std::array<float, 4>{texCoord.x, texCoord.y, texCoord.z, texCoord.w});
        put(base, layout_.color, std::array<float, 4>{color.x, color.y, color.z, color.w});
        put(base, layout_.velocity, std::array<float, 4>{velocity.x, velocity.y, velocity.z, velocity.w});
        put(base, layout_.rotation, rotation);
    }

private:
    template <std::size_t N>
    static void put(std::byte* base, const std::optional<std::int64_t>& offset, const std::array<float, N>& values) {
        // memcpy lets an attribute sit at any byte offset, aligned for float or not.
        if (offset) std::memcpy(base + *offset, values.data(), sizeof(float) * N);
    }

    // Held by reference, so the layout has to outlive the writer.
    const WEParticleVertexLayout& layout_;
    std::byte* into_;
};

Float4 mix(Float4 a, Float4 b, float t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
}

// The cross product is perpendicular to both the view direction and the strip, which makes the
// strip face the viewer. When the two are parallel, or the tangent is zero, there is no such
// direction and the zero result collapses the strip to no width instead of dividing by almost
// nothing.
Float3 sideOf(Float3 d, Float3 tangent, float halfWidth) {
    const Float3 c = particles::cross(d, tangent);
    const float squared = particles::dot(c, c);
    return squared > tiny ? c / std::sqrt(squared) * halfWidth : Float3{};
}

// Writes one quad per visible particle and returns the number of quads. `area` is a budget in
// weighted square pixels that the caller carries on to later feeds, so it is charged only after
// each test that could still drop the sprite.
std::int64_t writeSprites(const WESceneParticleSystem::Group& group, const Feed& feed,
                          const WEParticleOverrides& overrides,
                          const std::optional<WESceneParticleSystem::Depth>& depth, float pixels, float& area,
                          std::byte* into, std::int64_t room) {
    const WEParticleSimulation& simulation = *feed.first;
    const auto& transform = feed.second;
    const auto* trail = std::get_if<WEParticleSystem::SpriteTrail>(&group.renderer);
    const float s2 = spriteScale(transform);
    const VertexWriter writer(group.layout, into);
    std::int64_t written = 0;
    for (std::int64_t i = 0; i < simulation.count() && written < room; ++i) {
        const auto colour = colourOf(simulation, i, overrides);
        if (!colour) continue;
        const float half = at(simulation, Plane::size, i) * s2 * overrides.size * 0.5f;
        if (!(half > 0)) continue;
        const Float3 position = placed(transform, triple(simulation, Plane::positionX, i));
        Float3 velocity = triple(simulation, Plane::velocityX, i);
        if (transform) velocity = transform->direction(velocity);
        float factor = 1;
        if (trail) {
            const float speed2 = particles::dot(velocity, velocity);
            // A trail sprite is stretched along its velocity, and one at rest has no direction to
            // stretch along.
            if (speed2 < tiny) continue;
            // The stretch grows with speed: speed 10 and length 0.05 give 0.5 before the limits.
            // minLength is applied last and therefore wins if the two limits conflict.
            factor = std::max(std::min(trail->maxLength, std::sqrt(speed2) * trail->length), trail->minLength);
        }
        float screen = pixels * half;
        const auto scale = perspective(depth, position);
        if (!scale) continue;
        screen *= *scale;
        // The perspective scale is already in `screen`, so it enters squared. Half size 8 at 2
        // pixels a unit gives 16, and with factor 1 and ratio 0.5 the cost is 128.
        const float cost = std::max(0.0f, factor * screen * screen * group.ratio);
        // Only this sprite is skipped: a smaller one later in the list may still fit into what is
        // left. A ribbon, in contrast, ends at this point.
        if (area < cost) continue;
        area -= cost;
        const float frame = frameValue(simulation, i);
        const Float3 rotation = triple(simulation, Plane::rotationX, i);
        static constexpr std::array<std::array<float, 2>, 4> corners{{{0, 0}, {0, 1}, {1, 0}, {1, 1}}};
        for (int k = 0; k < 4; ++k) {
            // All four vertices get the same centre. The corner, the z rotation and the half size
            // travel in texCoord, so spreading the quad is left to whatever reads the vertices.
            writer.vertex(written, k, position, {corners[k][0], corners[k][1], rotation.z, half}, *colour,
                          {velocity.x, velocity.y, velocity.z, frame}, {rotation.x, rotation.y});
        }
        ++written;
    }
    return written;
}

}  // namespace

std::vector<std::vector<Feed>> WESceneParticleSystem::feeds() const {
    return feeds(simulation ? simulation->particles() : nullptr, groups.size());
}

// Walks the simulation tree depth first and appends each simulation to the list of every group its
// template names, parents ahead of their children. The lists hold plain pointers, so they are
// valid only as long as the tree is. A null root gives the right number of empty lists.
std::vector<std::vector<Feed>> WESceneParticleSystem::feeds(const WEParticleSimulation* root, std::size_t groups) {
    std::vector<std::vector<Feed>> lists(groups);
    // The lambda takes itself as an argument because it cannot name itself in order to recurse.
    const auto visit = [&](const auto& self, const WEParticleSimulation& simulation,
                           const std::optional<Float4x4>& transform) -> void {
        for (const std::int64_t g : simulation.particleTemplate().groups) {
            // Group numbers outside the list are ignored.
            if (g >= 0 && static_cast<std::size_t>(g) < groups)
                lists[static_cast<std::size_t>(g)].emplace_back(&simulation, transform);
        }
        for (const auto& child : simulation.children()) {
            const bool world = child.particleTemplate && child.particleTemplate->system.isWorldSpace();
            for (const auto& instance : child.instances) {
                if (!instance.simulation) continue;
                std::optional<Float4x4> next;
                // The instance's transform is applied first, then its parent's. A world-space
                // child gets no transform, so its particles are used where they are and its own
                // descendants start again from the identity.
                if (!world) next = transform.value_or(Float4x4::identity()) * instance.transform;
                self(self, *instance.simulation, next);
            }
        }
    };
    if (root != nullptr) visit(visit, *root, std::nullopt);
    return lists;
}

// For a worldspace orientation in a group that is not in world space, the axes are taken through
// the inverse of the object's transform, so that the object's transform later brings them back to
// the intended world directions. In other cases they are returned as they are.
WESceneParticleSystem::Basis WESceneParticleSystem::basis(const Group& group, const Float4x4& objectWorld) {
    const auto axes = group.orientation.basis();
    Basis result{axes.right, axes.up, axes.forward};
    if (!group.orientation.worldspace || group.world) return result;
    // A flattened object has no usable inverse; the negated test covers a NaN determinant as well.
    if (!(std::fabs(objectWorld.determinant3x3()) > tiny)) return result;
    for (Float3* axis : {&result.right, &result.up, &result.forward}) {
        const auto mapped = objectWorld.solveDirection(*axis);
        // Each axis falls back on its own: one that cannot be solved, or comes out almost zero,
        // keeps its unmapped value.
        if (!mapped) continue;
        const float squared = particles::dot(*mapped, *mapped);
        if (squared > tiny) *axis = *mapped / std::sqrt(squared);
    }
    return result;
}

// An estimate of how many quads write() may need, made without building vertices. It leans high,
// since hidden particles are counted and the area budget is ignored, and lengths are measured
// before the transform and multiplied by the generous quadScale.
std::int64_t WESceneParticleSystem::quads(const Group& group, const std::vector<Feed>& feeds, float pixels) {
    std::int64_t total = 0;
    for (const auto& [simulation, transform] : feeds) {
        const std::int64_t n = simulation->count();
        const float s3 = quadScale(transform);
        if (const auto* rope = std::get_if<WEParticleSystem::Rope>(&group.renderer)) {
            for (std::int64_t i = 1; i < n; ++i) {
                const Float3 step =
                    triple(*simulation, Plane::positionX, i - 1) - triple(*simulation, Plane::positionX, i);
                // A rope of n particles has n - 1 segments. Three particles 2 apart, at scale 1, 8
                // pixels a unit and subdivision 3, count 2 × (1 + 3) = 8 quads.
                total += 1 + cuts(particles::length(step), s3, pixels, rope->subdivision);
            }
        } else if (const auto* ropeTrail = std::get_if<WEParticleSystem::RopeTrail>(&group.renderer)) {
            for (std::int64_t i = 0; i < n; ++i) {
                const Trail trail = trailOf(*simulation, i);
                // The strip starts at the live position and runs from the newest stored point to
                // the oldest, so `count` stored points make `count` segments.
                Float3 previous = triple(*simulation, Plane::positionX, i);
                for (std::int64_t j = 0; j < trail.count; ++j) {
                    const Float4 point = simulation->trail()[trail.index(i, j)];
                    const Float3 next{point.x, point.y, point.z};
                    total += 1 + cuts(particles::length(next - previous), s3, pixels, ropeTrail->subdivision);
                    previous = next;
                }
            }
        } else {
            total += n;
        }
    }
    return total;
}

// Packs the quads of all feeds one after another and returns how many were written. `limit` is in
// bytes, and `area` is shared by reference, so earlier feeds have first call on the budget. Points
// are transformed here, before ribbon() sees them.
std::int64_t WESceneParticleSystem::write(const Group& group, const std::vector<Feed>& feeds,
                                          const WEParticleOverrides& overrides, Float3 eye,
                                          std::optional<Float3> facing, const std::optional<Depth>& depth, float pixels,
                                          float& area, std::byte* into, std::int64_t limit) {
    const std::int64_t quadBytes = 4 * group.layout.stride;
    std::int64_t total = 0;
    for (const Feed& feed : feeds) {
        // Whole quads that still fit, worked out again for each feed. With a stride of 68 a quad
        // takes 272 bytes, so 271 bytes hold none.
        const std::int64_t room = (limit - total * quadBytes) / quadBytes;
        if (room <= 0) break;
        std::byte* start = into + total * quadBytes;
        const WEParticleSimulation& simulation = *feed.first;
        const auto& transform = feed.second;
        const float s2 = spriteScale(transform);
        const std::int64_t n = simulation.count();
        if (const auto* rope = std::get_if<WEParticleSystem::Rope>(&group.renderer)) {
            // One particle makes no segment, and n - 1 would be a zero divisor for v below.
            if (n < 2) continue;
            std::vector<Point> points;
            points.reserve(static_cast<std::size_t>(n));
            for (std::int64_t i = 0; i < n; ++i) {
                const Float3 rgb = overrides.color ? *overrides.color : triple(simulation, Plane::colorR, i);
                const float a = std::clamp(at(simulation, Plane::alpha, i) * overrides.alpha, 0.0f, 255.0f);
                // Transparent particles stay in the rope, which is why colourOf is not used:
                // dropping one would join its neighbours directly, while alpha 0 lets the strip
                // fade through it.
                const Float4 colour{std::clamp(rgb.x, 0.0f, 1.0f), std::clamp(rgb.y, 0.0f, 1.0f),
                                    std::clamp(rgb.z, 0.0f, 1.0f), a};
                // v falls from uvScale at the first particle to 0 at the last: three particles
                // with uvScale 2 get 2, 1 and 0.
                const float v = (1 - static_cast<float>(i) / static_cast<float>(n - 1)) * rope->uvScale;
                points.push_back({placed(transform, triple(simulation, Plane::positionX, i)),
                                  at(simulation, Plane::size, i) * s2 * overrides.size * 0.5f, colour, v});
            }
            total += ribbon(group.layout, points, eye, facing, depth, pixels, area, rope->subdivision, start, room);
        } else if (const auto* ropeTrail = std::get_if<WEParticleSystem::RopeTrail>(&group.renderer)) {
            if (simulation.trailSegments() < 1) continue;
            std::int64_t written = 0;
            std::vector<Point> points;
            for (std::int64_t i = 0; i < n && written < room; ++i) {
                const auto colour = colourOf(simulation, i, overrides);
                if (!colour) continue;
                const float half = at(simulation, Plane::size, i) * s2 * overrides.size * 0.5f;
                if (!(half > 0)) continue;
                points.clear();
                const Float3 head = placed(transform, triple(simulation, Plane::positionX, i));
                points.push_back({head, half, *colour, 0});
                const Trail trail = trailOf(simulation, i);
                for (std::int64_t j = 0; j < trail.count; ++j) {
                    const Float4 stored = simulation.trail()[trail.index(i, j)];
                    const Float3 p = placed(transform, {stored.x, stored.y, stored.z});
                    const Float3 gap = p - head;
                    // The newest stored point may coincide with the particle itself. Within a
                    // distance of 1e-4 it is dropped, since it would open the strip with a segment
                    // that has almost no direction.
                    if (j == 0 && particles::dot(gap, gap) < 1e-8f) continue;
                    // The w of a stored point is its own size, scaled just like the particle's, so
                    // the width can vary along the trail.
                    points.push_back({p, stored.w * s2 * overrides.size * 0.5f, *colour, 0});
                }
                // Also keeps `last` above zero for the division below.
                if (points.size() < 2) continue;
                const auto last = static_cast<float>(points.size() - 1);
                for (std::size_t k = 0; k < points.size(); ++k) {
                    const float f = static_cast<float>(k) / last;
                    points[k].v = f * ropeTrail->uvScale;
                    // Fades both ends: with five points the factors are 0, 0.71, 1, 0.71 and about
                    // 0.
                    if (ropeTrail->fadeAlpha) points[k].color.w *= std::sin(std::numbers::pi_v<float> * f);
                }
                // Each trail continues behind the quads of the previous one and gets only the room
                // that is left.
                written += ribbon(group.layout, points, eye, facing, depth, pixels, area, ropeTrail->subdivision,
                                  start + written * quadBytes, room - written);
            }
            total += written;
        } else {
            total += writeSprites(group, feed, overrides, depth, pixels, area, start, room);
        }
    }
    return total;
}

// Turns a chain of points into a strip and returns its quads. Each pair of neighbours becomes a
// cubic curve cut into steps, and each step is one quad that begins on the edge where the previous
// one ended. Running out of area ends the whole strip and keeps the quads already written.
std::int64_t WESceneParticleSystem::ribbon(const WEParticleVertexLayout& layout, const std::vector<Point>& points,
                                           Float3 eye, std::optional<Float3> facing, const std::optional<Depth>& depth,
                                           float pixels, float& area, std::int64_t subdivision, std::byte* into,
                                           std::int64_t limit) {
    const auto n = static_cast<std::int64_t>(points.size());
    if (n < 2) return 0;
    const VertexWriter writer(layout, into);
    const auto point = [&](std::int64_t i) -> const Point& { return points[static_cast<std::size_t>(i)]; };
    std::int64_t written = 0;
    for (std::int64_t j = 0; j + 1 < n && written < limit; ++j) {
        const Point& from = point(j);
        const Point& to = point(j + 1);
        // A given facing serves every segment; without one, the view direction runs from the eye
        // to the middle of the segment.
        const Float3 c = facing ? *facing : (from.position + to.position) * 0.5f - eye;
        const float c2 = particles::dot(c, c);
        // With the eye on the midpoint there is no direction to normalise, so -z stands in.
        const Float3 d = c2 > tiny ? c / std::sqrt(c2) : Float3{0, 0, -1};
        // Tangents span the neighbours on both sides of a point, so two segments meeting there use
        // the same one and the curve has no kink. The indices are clamped at the ends, where the
        // tangent is just the segment itself.
        const Float3 h = to.position - point(std::max<std::int64_t>(j, 1) - 1).position;
        const Float3 u = point(std::min(j + 2, n - 1)).position - from.position;
        const Float3 a = sideOf(d, h, from.halfWidth), b = sideOf(d, u, to.halfWidth);
        // The points are already transformed, hence scale 1. The added 1 is the quad an uncut
        // segment needs.
        const std::int64_t steps = cuts(particles::length(from.position - to.position), 1, pixels, subdivision) + 1;
        // Control points for the curve: a lone segment from x = 0 to x = 2 puts them at 0.3 and
        // 1.7.
        const Float3 c1 = from.position + h * 0.15f, c2Control = to.position - u * 0.15f;
        Float3 e = from.position, side = a;
        Float4 colour = from.color;
        float v = from.v;
        for (std::int64_t k = 1; k <= steps; ++k) {
            float t = 1;
            if (k < steps) {
                const float g = static_cast<float>(k) / static_cast<float>(steps);
                // Eases the steps so they lie closer together near both points: step 1 of 4 lands
                // at 0.156 instead of 0.25. The last step keeps t at exactly 1 and so ends on
                // `to`.
                t = g * g * (3 - 2 * g);
            }
            const float s = 1 - t;
            const Float3 m = from.position * (s * s * s) + c1 * (3 * s * s * t) + c2Control * (3 * s * t * t) +
                             to.position * (t * t * t);
            const Float3 r = a + (b - a) * t;
            const Float4 newColour = mix(from.color, to.color, t);
            const float newV = from.v + (to.v - from.v) * t;
            // Length times the wider of the two edges, in square pixels.
            float cost = std::max(0.0f, particles::length(e - m) * 2 *
                                            std::max(particles::length(side), particles::length(r)) * pixels * pixels);
            if (depth) {
                const auto pe = perspective(depth, e), pm = perspective(depth, m);
                // One end behind the eye stops the strip here. Otherwise the nearer end sets the
                // scale, squared because the cost is an area.
                if (!pe || !pm) return written;
                const float scale = std::max(*pe, *pm);
                cost *= scale * scale;
            }
            if (area < cost) return written;
            area -= cost;
            if (written >= limit) return written;
            // Vertices 0 and 2 form the starting edge, 1 and 3 the ending edge. Unlike sprites,
            // these positions are already spread out, so velocity and rotation stay zero.
            writer.vertex(written, 0, e - side, {0, v, 0, 0}, colour, {}, {0, 0});
            writer.vertex(written, 1, m - r, {0, newV, 0, 0}, newColour, {}, {0, 0});
            writer.vertex(written, 2, e + side, {1, v, 0, 0}, colour, {}, {0, 0});
            writer.vertex(written, 3, m + r, {1, newV, 0, 0}, newColour, {}, {0, 0});
            ++written;
            // The ending edge is handed on unchanged, which leaves no crack between the quads of a
            // segment.
            e = m, side = r, colour = newColour, v = newV;
        }
    }
    return written;
}

}  // namespace vorlith
