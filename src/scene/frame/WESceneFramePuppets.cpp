/*
 * Works out where a puppet's bones are at a given time and packs them as floats. Entries of JSON
 * become layers tied to clips of the skeleton; inputs() gives each layer a position in time and a
 * weight; pose() mixes the clips over the bind pose, chains the bones through their parents and
 * stores the result in the puppet's `world`; boneData() reads it from there together with
 * `inverseBind`. Layers, positions and weights are matched by index, so they must stem from the
 * same entries in the same order. Poses are mixed as separate position, rotation and scale, and
 * become matrices only at the end.
 */
#include "scene/frame/WESceneFramePuppets.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorlith {

namespace {

using Quaternion = WESceneQuaternion;

double dot(const Quaternion& a, const Quaternion& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

// The negated comparison also catches NaN. Without a usable length the default quaternion stands
// in, so no division by zero spreads through the pose.
Quaternion normalised(const Quaternion& q) {
    const double length = std::sqrt(dot(q, q));
    if (!(length > 0) || !std::isfinite(length)) return {};
    return {q.x / length, q.y / length, q.z / length, q.w / length};
}

Quaternion negated(const Quaternion& q) { return {-q.x, -q.y, -q.z, -q.w}; }

// Divides the conjugate by the squared length, so it also holds for a quaternion that is not of
// unit length.
Quaternion inverse(const Quaternion& q) {
    const double squared = dot(q, q);
    if (!(squared > 0)) return {};
    return {-q.x / squared, -q.y / squared, -q.z / squared, q.w / squared};
}

// A straight blend brought back to unit length. q and -q are the same rotation, so a negative dot
// product flips the target to turn the shorter way. Halfway from no turn (0, 0, 0, 1) to a half
// turn about z (0, 0, 1, 0) is (0, 0, 0.5, 0.5), normalised to a quarter turn.
Quaternion mixed(const Quaternion& from, Quaternion to, double amount) {
    if (dot(from, to) < 0) to = negated(to);
    return normalised({from.x + (to.x - from.x) * amount, from.y + (to.y - from.y) * amount,
                       from.z + (to.z - from.z) * amount, from.w + (to.w - from.w) * amount});
}

// Rotation about x, then y, then z.
Quaternion fromAngles(const std::array<double, 3>& angles) {
    // Angles are in radians, and a quaternion holds the sine and cosine of half the angle.
    const Quaternion qx{std::sin(angles[0] / 2), 0, 0, std::cos(angles[0] / 2)};
    const Quaternion qy{0, std::sin(angles[1] / 2), 0, std::cos(angles[1] / 2)};
    const Quaternion qz{0, 0, std::sin(angles[2] / 2), std::cos(angles[2] / 2)};
    return qz * qy * qx;
}

std::array<double, 3> lerp(const std::array<double, 3>& a, const std::array<double, 3>& b, double t) {
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

// Gives nothing for a missing, unreadable or empty value, so each caller picks its own default.
std::optional<double> firstNumber(const WESceneValues& values, const nlohmann::json& json, const char* key) {
    const auto numbers = values.numbers(sceneMember(json, key));
    if (!numbers || numbers->empty()) return std::nullopt;
    return numbers->front();
}

}  // namespace

// Column-major: each column of the rotation is multiplied by the scale of its axis, so scale
// applies before rotation, and the translation sits in elements 12 to 14.
WESceneMatrix WEScenePuppetPose::matrix() const {
    const WESceneMatrix3 r = rotation.matrix();
    WESceneMatrix m = sceneIdentity();
    for (int column = 0; column < 3; ++column) {
        for (int row = 0; row < 3; ++row) m[column * 4 + row] = r[column * 3 + row] * scale[column];
    }
    m[12] = position[0];
    m[13] = position[1];
    m[14] = position[2];
    return m;
}

// The way back from matrix(): column lengths become the scale and the normalised columns the
// rotation. Shear cannot be held in a pose and is lost.
WEScenePuppetPose WEScenePuppetPose::of(const WESceneMatrix& m) {
    WEScenePuppetPose pose;
    pose.position = {m[12], m[13], m[14]};
    std::array<std::array<double, 3>, 3> columns{};
    std::array<double, 3> lengths{};
    bool degenerate = false;
    for (int c = 0; c < 3; ++c) {
        columns[c] = {m[c * 4], m[c * 4 + 1], m[c * 4 + 2]};
        const double squared =
            columns[c][0] * columns[c][0] + columns[c][1] * columns[c][1] + columns[c][2] * columns[c][2];
        lengths[c] = std::sqrt(squared);
        degenerate = degenerate || squared == 0;
    }
    // A column of length zero has no direction to normalise. The lengths are kept as the scale and
    // the rotation stays at its default.
    if (degenerate) {
        pose.scale = lengths;
        return pose;
    }
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 3; ++k) columns[c][k] /= lengths[c];
    }
    const WESceneMatrix3 n{columns[0][0], columns[0][1], columns[0][2], columns[1][0], columns[1][1],
                           columns[1][2], columns[2][0], columns[2][1], columns[2][2]};
    // A mirrored matrix is no rotation, so the mirroring moves into the x scale. Scales of (2, -3,
    // 4) come out as (-2, 3, 4) with a half turn about z, which multiply back to the same matrix.
    if (sceneDeterminant(n) < 0) {
        for (double& v : columns[0]) v = -v;
        lengths[0] = -lengths[0];
    }
    pose.scale = lengths;
    // Element (row, column) of the rotation.
    const auto e = [&](int row, int column) { return columns[column][row]; };
    // Each branch solves first for a component that cannot be small, w for a trace of 0 or more
    // and otherwise the axis with the largest diagonal element. `s` is four times that component
    // and at least 2, so the divisions stay stable and the root is never of a negative number.
    const double trace = e(0, 0) + e(1, 1) + e(2, 2);
    Quaternion q;
    if (trace >= 0) {
        const double s = std::sqrt(trace + 1) * 2;
        q = {(e(2, 1) - e(1, 2)) / s, (e(0, 2) - e(2, 0)) / s, (e(1, 0) - e(0, 1)) / s, s / 4};
    } else if (e(0, 0) >= e(1, 1) && e(0, 0) >= e(2, 2)) {
        const double s = std::sqrt(1 + e(0, 0) - e(1, 1) - e(2, 2)) * 2;
        q = {s / 4, (e(0, 1) + e(1, 0)) / s, (e(0, 2) + e(2, 0)) / s, (e(2, 1) - e(1, 2)) / s};
    } else if (e(1, 1) >= e(2, 2)) {
        const double s = std::sqrt(1 + e(1, 1) - e(0, 0) - e(2, 2)) * 2;
        q = {(e(0, 1) + e(1, 0)) / s, s / 4, (e(1, 2) + e(2, 1)) / s, (e(0, 2) - e(2, 0)) / s};
    } else {
        const double s = std::sqrt(1 + e(2, 2) - e(0, 0) - e(1, 1)) * 2;
        q = {(e(0, 2) + e(2, 0)) / s, (e(1, 2) + e(2, 1)) / s, s / 4, (e(1, 0) - e(0, 1)) / s};
    }
    pose.rotation = normalised(q);
    return pose;
}

// Reads again from the layer's stored JSON whatever may follow the given values; the clip and
// `additive` stay as layers() set them. Missing entries mean rate 1, full blend and visible. A
// fade-in lasts 0.5 by default and 600 at most, and 0 stands for none.
void WEScenePuppetLayer::refresh(const WESceneValues& values) {
    rate = firstNumber(values, json, "rate").value_or(1.0);
    blend = std::clamp(firstNumber(values, json, "blend").value_or(1.0), 0.0, 1.0);
    visible = values.boolean(sceneMember(json, "visible")).value_or(true);
    blendIn = values.boolean(sceneMember(json, "blendin")).value_or(false)
                  ? std::min(firstNumber(values, json, "blendtime").value_or(0.5), 600.0)
                  : 0;
}

namespace scenepuppet {

// Turns the entries into layers, dropping those that are no object or whose animation the skeleton
// lacks; the latter leave a note. Only the first maxLayers entries are looked at.
std::vector<WEScenePuppetLayer> layers(const nlohmann::json& entries, const WEPuppetSkeleton& skeleton,
                                       const WESceneValues& values, std::vector<std::string>& notes) {
    std::vector<WEScenePuppetLayer> found;
    if (!entries.is_array()) return found;
    for (std::size_t i = 0; i < entries.size() && i < maxLayers; ++i) {
        const nlohmann::json& entry = entries[i];
        if (!entry.is_object()) continue;
        WEScenePuppetLayer layer;
        // The place in the entries, not in the result, which is shorter once an entry has been
        // dropped.
        layer.index = static_cast<std::int64_t>(i);
        if (const auto* name = sceneMember(entry, "name"); name && name->is_string()) layer.name = *name;
        std::optional<std::int64_t> id;
        if (const auto number = firstNumber(values, entry, "animation")) {
            const double rounded = std::round(*number);
            // Converting a double outside the 64-bit range is undefined, so an id must lie below
            // 9.2e18, just under the limit of about 9.22e18.
            if (std::isfinite(rounded) && std::fabs(rounded) < 9.2e18) id = static_cast<std::int64_t>(rounded);
        }
        const auto& animations = skeleton.animations;
        const auto clip = id ? std::find_if(animations.begin(), animations.end(),
                                            [&](const auto& animation) { return animation.id == *id; })
                             : animations.end();
        if (clip == animations.end()) {
            notes.push_back("animation layer " + (layer.name.empty() ? std::string("?") : layer.name) + ": animation " +
                            (id ? std::to_string(*id) : std::string("?")) + " not in the puppet");
            continue;
        }
        layer.clip = clip - animations.begin();
        layer.additive = values.boolean(sceneMember(entry, "additive")).value_or(false);
        // Must be stored before refresh(), which reads only from it.
        layer.json = entry;
        layer.refresh(values);
        found.push_back(std::move(layer));
    }
    return found;
}

// Poses the bones and returns whether any world matrix differs from the last call; false also
// without a skeleton. Layers apply in order, each on the outcome of those before it, so their
// order matters.
bool pose(WEScenePuppet& puppet, const std::vector<WEScenePuppetLayer>& layers, const std::vector<double>& positions,
          const std::vector<double>& weights) {
    if (!puppet.skeleton) return false;
    const WEPuppetSkeleton& skeleton = *puppet.skeleton;
    const std::size_t bones = skeleton.bones.size();
    std::vector<WEScenePuppetPose> bind;
    bind.reserve(bones);
    for (const auto& bone : skeleton.bones) bind.push_back(WEScenePuppetPose::of(bone.local));
    // Starting from the bind pose leaves bones that no layer moves where they were bound.
    std::vector<WEScenePuppetPose> poses = bind;

    for (std::size_t j = 0; j < layers.size() && j < positions.size() && j < weights.size(); ++j) {
        double w = weights[j];
        // Needed before the clamp, which would let NaN through into every bone.
        if (!std::isfinite(w)) continue;
        w = std::clamp(w, 0.0, 1.0);
        if (w == 0) continue;
        const auto& layer = layers[j];
        if (layer.clip < 0 || static_cast<std::size_t>(layer.clip) >= skeleton.animations.size()) continue;
        const auto& A = skeleton.animations[static_cast<std::size_t>(layer.clip)];
        std::int64_t f = 0, g = 0;
        double e = 0;
        if (A.frames > 0 && std::isfinite(positions[j])) {
            const double frames = static_cast<double>(A.frames);
            // Time multiplied by the clip's rate gives a position in frames, fractions included.
            double m = positions[j] * A.fps;
            if (!std::isfinite(m)) m = 0;
            double b = 0;
            switch (A.mode) {
                case WEPuppetSkeleton::Animation::Mode::loop:
                    // fmod keeps the sign of its first argument, so a clip running backwards needs
                    // the correction: with 10 frames, -3 becomes 7.
                    b = std::fmod(m, frames);
                    if (b < 0) b += frames;
                    break;
                case WEPuppetSkeleton::Animation::Mode::mirror: {
                    // One round runs there and back over twice the frames: with 10 frames, 13 is 3
                    // past the end and reads as 7.
                    double r = std::fmod(m, 2 * frames);
                    if (r < 0) r += 2 * frames;
                    b = r > frames ? 2 * frames - r : r;
                    break;
                }
                // Holds the first frame before the start and the end frame after it.
                case WEPuppetSkeleton::Animation::Mode::single: b = m <= 0 ? 0 : std::min(m, frames); break;
            }
            // `f` stops at the last frame but one step, so the very end still lies between two
            // keys: with 10 frames, b = 10 gives f = 9, g = 10 and e = 1. The key numbered
            // `frames` is therefore read as well.
            f = static_cast<std::int64_t>(std::clamp(std::floor(b), 0.0, frames - 1));
            g = f + 1;
            e = std::clamp(b - static_cast<double>(f), 0.0, 1.0);
        }
        // A clip may have more or fewer tracks than there are bones; only the pairs that exist are
        // posed.
        const auto n = static_cast<std::size_t>(std::max<std::int64_t>(std::min<std::int64_t>(A.tracks, bones), 0));
        for (std::size_t k = 0; k < n; ++k) {
            const auto k0 = A.key(static_cast<std::int64_t>(k), f);
            const auto k1 = A.key(static_cast<std::int64_t>(k), g);
            // A bone without both keys keeps what the earlier layers made of it.
            if (!k0 || !k1) continue;
            Quaternion q = fromAngles(k0->angles);
            if (e != 0) q = mixed(q, fromAngles(k1->angles), e);
            const auto p = lerp(k0->position, k1->position, e);
            const auto s = lerp(k0->scale, k1->scale, e);
            auto& current = poses[k];
            if (!layer.additive) {
                // A normal layer pulls the bone towards the clip: at weight 1 it hides the layers
                // before it, at 0.5 it meets them halfway.
                current.position = lerp(current.position, p, w);
                current.rotation = mixed(current.rotation, q, w);
                current.scale = lerp(current.scale, s, w);
            } else {
                for (int c = 0; c < 3; ++c) {
                    // An additive layer adds only the clip's distance from the bind pose: bound at
                    // 10 with the clip at 14, weight 0.5 adds 2 wherever the bone now is.
                    current.position[c] += (p[c] - bind[k].position[c]) * w;
                    current.scale[c] += (s[c] - bind[k].scale[c]) * w;
                }
                // The turn from the bind rotation to the clip's. Multiplied on the right below, it
                // takes a bone still in its bind rotation exactly to the clip's at weight 1.
                Quaternion delta = inverse(bind[k].rotation) * q;
                if (delta.w < 0) delta = negated(delta);
                // Blends from no turn, (0, 0, 0, 1), towards the delta; this is why w starts from
                // 1 and the others from 0.
                const Quaternion weighted = normalised({delta.x * w, delta.y * w, delta.z * w, 1 + (delta.w - 1) * w});
                current.rotation = normalised(current.rotation * weighted);
            }
        }
    }

    std::vector<WESceneMatrix> world(bones);
    for (std::size_t b = 0; b < bones; ++b) {
        const WESceneMatrix m = poses[b].matrix();
        const auto& parent = skeleton.bones[b].parent;
        // Bones are worked through in order, so a parent's matrix is ready only if it comes
        // earlier. A bone with no parent, or one that does not precede it, counts as a root.
        world[b] = parent && *parent >= 0 && static_cast<std::size_t>(*parent) < b
                       ? world[static_cast<std::size_t>(*parent)] * m
                       : m;
    }
    // Computed before the early return below, so that boneData() finds them even when no matrix
    // changed.
    if (puppet.inverseBind.size() != bones) {
        puppet.inverseBind.clear();
        for (const auto& matrix : skeleton.bindWorld()) puppet.inverseBind.push_back(sceneInverse(matrix));
    }
    if (world == puppet.world) return false;
    puppet.world = std::move(world);
    return true;
}

// Gives each layer its position and weight at `time`, and says whether the pose would go on
// changing. The result is empty for an index without a puppet.
WESceneEngineCore::LayerInputs inputs(const WESceneEngineCore::Record& r, std::int64_t index,
                                      const std::vector<WEScenePuppetLayer>& layers, double time, double start) {
    WESceneEngineCore::LayerInputs result;
    if (index < 0 || static_cast<std::size_t>(index) >= r.puppets.size() || !r.puppets[index]) return result;
    const WEScenePuppet& puppet = *r.puppets[static_cast<std::size_t>(index)];
    const double d = time - start;
    const auto* controls = static_cast<std::size_t>(index) < r.scriptLayout.puppetLayers.size()
                               ? &r.scriptLayout.puppetLayers[static_cast<std::size_t>(index)]
                               : nullptr;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const auto& layer = layers[i];
        double weight = layer.visible ? layer.blend : 0;
        double position = d * layer.rate;
        double rate = layer.rate;
        bool playing = true;
        // A script's control replaces the layer's own weight, and its head, if it has one, the
        // position and rate. The fade-in still applies on top.
        if (controls && i < controls->size() && (*controls)[i]) {
            const auto& control = *(*controls)[i];
            if (control.head >= 0 && static_cast<std::size_t>(control.head) < r.scriptLayout.heads.size()) {
                const auto& h = r.scriptLayout.heads[static_cast<std::size_t>(control.head)];
                position = h.position(time);
                rate = h.rate;
                playing = h.playing;
            }
            const auto number = [&](std::int64_t slot) {
                // A slot that does not exist reads as 0, so a control without a visibility or
                // blend slot silences its layer.
                return slot >= 0 && static_cast<std::size_t>(slot) < r.live.numbers.size()
                           ? r.live.numbers[static_cast<std::size_t>(slot)][0]
                           : 0.0;
            };
            weight = number(control.visible) != 0 ? number(control.blend) : 0;
        }
        double e = 1;
        if (layer.blendIn > 0) {
            // Grows from 0 to 1 over the fade-in: 0.2 into one of 0.5 gives 0.4.
            const double ratio = d / layer.blendIn;
            e = ratio <= 0 ? 0 : ratio > 1 ? 1 : ratio;
        }
        result.positions.push_back(position);
        result.weights.push_back(e * weight);
        if (weight > 0 && puppet.skeleton && layer.clip >= 0 &&
            static_cast<std::size_t>(layer.clip) < puppet.skeleton->animations.size()) {
            const auto& A = puppet.skeleton->animations[static_cast<std::size_t>(layer.clip)];
            // Looping and mirrored clips run as long as their rate is not 0. A single one runs
            // until its end in the direction of travel: 10 frames at 5 per second stop at position
            // 2 forwards and at 0 backwards.
            const bool runs =
                A.frames > 0 && std::isfinite(rate) && rate != 0 &&
                (A.mode != WEPuppetSkeleton::Animation::Mode::single ||
                 (rate > 0 && position * A.fps < static_cast<double>(A.frames)) || (rate < 0 && position * A.fps > 0));
            // An unfinished fade-in moves the pose even while the clip is paused. One such layer
            // is enough, and nothing sets the flag back.
            if (e < 1 || (playing && runs)) result.moving = true;
        } else if (weight > 0 && e < 1) {
            result.moving = true;
        }
    }
    return result;
}

// Builds the layers anew from the puppet's entries with the current values, so a changed user
// property takes effect at once. Notes about missing animations are dropped here.
WESceneEngineCore::LayerInputs layerInputs(WESceneEngineCore& engine, std::int64_t puppet, double time) {
    const auto& r = engine.record();
    if (puppet < 0 || static_cast<std::size_t>(puppet) >= r.puppets.size() || !r.puppets[puppet] ||
        !r.puppets[static_cast<std::size_t>(puppet)]->skeleton)
        return {};
    const WEScenePuppet& held = *r.puppets[static_cast<std::size_t>(puppet)];
    std::vector<std::string> notes;
    return inputs(r, puppet, layers(nlohmann::json(held.layers), *held.skeleton, r.values, notes), time);
}

void poseLayers(WEScenePuppet& puppet, const std::vector<double>& positions, const std::vector<double>& weights) {
    if (!puppet.skeleton) return;
    // Which clip a layer plays and whether it adds are read as written; what follows user
    // properties (rate, weight, visibility) came in with the inputs.
    static const WESceneValues written;
    std::vector<std::string> notes;
    (void)pose(puppet, layers(nlohmann::json(puppet.layers), *puppet.skeleton, written, notes), positions, weights);
}

// Twelve floats per bone, column by column; the bottom row of an affine matrix is always 0, 0, 0,
// 1 and is left out. Empty until pose() has filled `world`.
std::vector<float> boneData(const WEScenePuppet& puppet) {
    std::vector<float> data;
    data.reserve(puppet.world.size() * 12);
    for (std::size_t b = 0; b < puppet.world.size(); ++b) {
        // The inverse bind matrix takes a point from its bound place into the bone's space, and
        // `world` carries it to the posed one. A bone in its bind pose thus gives the identity,
        // apart from rounding.
        const WESceneMatrix k =
            b < puppet.inverseBind.size() ? puppet.world[b] * puppet.inverseBind[b] : puppet.world[b];
        for (int column = 0; column < 4; ++column) {
            for (int row = 0; row < 3; ++row) data.push_back(static_cast<float>(k[column * 4 + row]));
        }
    }
    return data;
}

}  // namespace scenepuppet

}  // namespace vorlith
