// The object states: where each object is, whether it shows, and its own opacity, colour
// and brightness, from the JSON, from own values (whole or for the changed objects) and at
// a time.

#include "scene/graph/WESceneGraph.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

namespace {

using Json = nlohmann::json;

// Copies the first N numbers and ignores the rest; the vector must hold at least N, since `copy_n`
// does not check.
template <std::size_t N>
std::array<double, N> fixed(const std::vector<double>& numbers) {
    std::array<double, N> result{};
    std::copy_n(numbers.begin(), N, result.begin());
    return result;
}

bool allFinite(const WESceneMatrix& matrix) {
    return std::all_of(matrix.begin(), matrix.end(), [](double entry) { return std::isfinite(entry); });
}

bool appearanceFinite(const WESceneGraph::Own& own) {
    return std::isfinite(own.alpha) && std::isfinite(own.brightness) &&
           std::all_of(own.color.begin(), own.color.end(), [](double c) { return std::isfinite(c); });
}

// The members that, carrying a script that will not run, hide an object.
bool scriptHidden(const Json& object) {
    if (WESceneGraph::isScripted(sceneMember(object, "alpha")) ||
        WESceneGraph::isScripted(sceneMember(object, "color")))
        return true;
    const Json* overrides = sceneMember(object, "instanceoverride");
    if (overrides == nullptr || !overrides->is_object()) return false;
    for (const char* key : {"alpha", "colorn", "color"}) {
        if (WESceneGraph::isScripted(sceneMember(*overrides, key))) return true;
    }
    return false;
}

}  // namespace

// The entries run column by column, with the translation in 12 to 14. A scale of (2, 1, 1) turned
// a quarter around z gives a first column of (0, 2, 0, 0), so the object's x axis points along y
// at double length.
WESceneMatrix WESceneGraph::localMatrix(const std::array<double, 3>& origin, const std::array<double, 3>& scale,
                                        const std::array<double, 3>& angles) {
    const double cx = std::cos(angles[0]), sx = std::sin(angles[0]);
    const double cy = std::cos(angles[1]), sy = std::sin(angles[1]);
    const double cz = std::cos(angles[2]), sz = std::sin(angles[2]);
    return {
        scale[0] * cz * cy,
        scale[0] * sz * cy,
        scale[0] * -sy,
        0,
        scale[1] * (cz * sy * sx - sz * cx),
        scale[1] * (sz * sy * sx + cz * cx),
        scale[1] * cy * sx,
        0,
        scale[2] * (cz * sy * cx + sz * sx),
        scale[2] * (sz * sy * cx - cz * sx),
        scale[2] * cy * cx,
        0,
        origin[0],
        origin[1],
        origin[2],
        1,
    };
}

// Works in two passes: first each object's own values and local matrix, then the parents folded in
// along the ancestor chain. A missing value falls back to its neutral one, 1 for scale, colour,
// alpha and brightness and 0 for origin and angles.
std::vector<WESceneGraph::State> WESceneGraph::states(const WESceneValues& values) const {
    const std::size_t count = objects.size();
    std::vector<State> own(count);
    std::vector<bool> shown(count), bound(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Json& json = objects[i].json;
        State& state = own[i];
        shown[i] = values.boolean(sceneMember(json, "visible")).value_or(true);
        bound[i] = userBound[i];
        state.alpha = values.number(sceneMember(json, "alpha")).value_or(1);
        state.brightness = values.number(sceneMember(json, "brightness")).value_or(1);
        state.color = fixed<3>(values.vector(sceneMember(json, "color"), 3, 1));
        state.origin = fixed<3>(values.vector(sceneMember(json, "origin"), 3, 0));
        state.scale = fixed<3>(values.vector(sceneMember(json, "scale"), 3, 1));
        state.angles = fixed<3>(values.vector(sceneMember(json, "angles"), 3, 0));
        state.depth = fixed<2>(values.vector(sceneMember(json, "parallaxDepth"), 2, 1));
        state.local = localMatrix(state.origin, state.scale, state.angles);
    }

    std::vector<State> result = own;
    for (std::size_t i = 0; i < count; ++i) {
        State& state = result[i];
        state.world = state.local;
        state.visible = shown[i];
        state.userVisibility = bound[i];
        const auto& chain = ancestors[i];
        // No chain means a parent loop or too deep a nesting; the object is hidden and keeps its
        // local matrix as its world.
        if (!chain) {
            state.visible = false;
            state.userVisibility = false;
        } else {
            // The chain runs from the parent up, so each step multiplies on the left: with parent
            // p and grandparent g the result is g × (p × local). `shown` and `bound` hold each
            // object's own flags, so one hidden ancestor is enough to hide it.
            for (const std::int64_t ancestor : *chain) {
                const auto a = static_cast<std::size_t>(ancestor);
                state.visible = state.visible && shown[a];
                state.userVisibility = state.userVisibility || bound[a];
                state.world = own[a].local * state.world;
            }
        }
        // Only the object itself: its children keep their own visibility.
        if (!scriptsApply && scriptHidden(objects[i].json)) {
            state.visible = false;
            state.userVisibility = false;
        }
    }
    if (timelines.empty()) return result;
    // Time 0 counts as not started, so each timeline gives its frame 0 and replaces the plain
    // value read above.
    return states(result, 0, std::nullopt, std::nullopt);
}

// The state as if the object had no parents, and a flag for its children. The flag is false for a
// hidden object or a local matrix that is not finite, which children would inherit; a NaN alpha
// clears only `visible`. The callers bring in the parent's world and flag afterwards.
std::pair<WESceneGraph::State, bool> WESceneGraph::alone(std::int64_t index, const Own& own) const {
    State state;
    state.local = localMatrix(own.origin, own.scale, own.angles);
    const bool flag = own.visible && allFinite(state.local);
    state.world = state.local;
    state.visible = flag && appearanceFinite(own);
    state.userVisibility = userBound[static_cast<std::size_t>(index)];
    state.alpha = own.alpha;
    state.color = own.color;
    state.brightness = own.brightness;
    state.origin = own.origin;
    state.scale = own.scale;
    state.angles = own.angles;
    state.depth = own.depth;
    return {state, flag};
}

std::vector<WESceneGraph::State> WESceneGraph::states(const std::vector<Own>& own) const {
    const std::size_t count = objects.size();
    std::vector<State> result(count);
    std::vector<bool> flags(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Objects beyond the end of `own` take the defaults instead of being skipped, so the
        // result still has one state per object.
        const Own values = i < own.size() ? own[i] : Own();
        auto [state, flag] = alone(static_cast<std::int64_t>(i), values);
        result[i] = state;
        flags[i] = flag;
    }
    // The parent's chain flag passes on, not its visibility: a parent hidden by a NaN alpha
    // still shows its children.
    for (const std::int64_t index : parentFirst) {
        const auto i = static_cast<std::size_t>(index);
        const auto& chain = ancestors[i];
        if (!chain || chain->empty()) continue;
        const auto p = static_cast<std::size_t>(chain->front());
        result[i].world = result[p].world * result[i].local;
        result[i].visible = flags[p] && result[i].visible;
        result[i].userVisibility = result[p].userVisibility || result[i].userVisibility;
        flags[i] = flags[p] && flags[i];
    }
    // Objects without a chain are not in `parentFirst`, so the loop above did not touch them.
    for (std::size_t i = 0; i < count; ++i) {
        if (!ancestors[i]) {
            result[i].visible = false;
            result[i].userVisibility = false;
        }
    }
    return result;
}

// Each changed index, its ancestors and its descendants must have entries in `own` and `states`;
// nothing is range-checked here. The states of unchanged objects must already fit `own`, since a
// changed object builds on its parent's stored world.
std::vector<std::int64_t> WESceneGraph::states(std::vector<State>& states, const std::vector<Own>& own,
                                               const std::set<std::int64_t>& changed) const {
    std::vector<std::int64_t> rewritten;
    for (const std::int64_t c : changed) {
        const auto& chain = ancestors[static_cast<std::size_t>(c)];
        // With parent 3 and child 5 both changed, only 3 starts a walk, which also rewrites 5.
        // Without the skip 5 would be written and listed twice, and a child with the lower index
        // would first build on a stale parent.
        if (chain && std::any_of(chain->begin(), chain->end(), [&](std::int64_t a) { return changed.contains(a); }))
            continue;  // rewritten below its changed ancestor
        auto [state, flag] = alone(c, own[static_cast<std::size_t>(c)]);
        if (!chain) {
            state.visible = false;
            state.userVisibility = false;
        } else if (!chain->empty()) {
            // Asks for each ancestor's own flag and matrix, the same test `alone` uses for its
            // flag, because the parent's `visible` may be false from a NaN alpha alone.
            bool shows = true;
            for (const std::int64_t a : *chain) {
                const auto at = static_cast<std::size_t>(a);
                if (!own[at].visible || !allFinite(states[at].local)) {
                    shows = false;
                    break;
                }
            }
            state.visible = shows && state.visible;
            flag = shows && flag;
            const State& parent = states[static_cast<std::size_t>(chain->front())];
            state.world = parent.world * state.local;
            state.userVisibility = state.userVisibility || parent.userVisibility;
        }
        states[static_cast<std::size_t>(c)] = state;
        rewritten.push_back(c);

        // A stack of rewritten objects whose children are still to do, each with the flag it
        // passes down. A child is stored before it is pushed, so its own children find a finished
        // parent.
        std::vector<std::pair<std::int64_t, bool>> pending = {{c, flag}};
        while (!pending.empty()) {
            const auto [p, f] = pending.back();
            pending.pop_back();
            for (const std::int64_t k : children[static_cast<std::size_t>(p)]) {
                auto [child, fk] = alone(k, own[static_cast<std::size_t>(k)]);
                const State& parent = states[static_cast<std::size_t>(p)];
                child.world = parent.world * child.local;
                child.visible = f && child.visible;
                child.userVisibility = parent.userVisibility || child.userVisibility;
                states[static_cast<std::size_t>(k)] = child;
                rewritten.push_back(k);
                pending.emplace_back(k, f && fk);
            }
        }
    }
    return rewritten;
}

std::vector<WESceneGraph::State> WESceneGraph::states(const std::vector<State>& initial, double time,
                                                      const std::optional<WESceneCamera>& camera,
                                                      const std::optional<std::array<double, 2>>& focus) const {
    std::vector<State> result = initial;
    if (!timelines.empty()) {
        // A time that is zero, negative or not finite holds the timelines at frame 0, as a pause
        // does.
        const bool started = std::isfinite(time) && time > 0;
        bool moved = false;
        for (const Timelines& entry : timelines) {
            State& state = result[static_cast<std::size_t>(entry.object)];
            bool transform = false;
            for (const auto& [property, timeline] : entry.timelines) {
                const double frame = timeline.paused || !started ? 0 : timeline.frames(time);
                const std::vector<double> values = timeline.values(frame);
                switch (property) {
                    case Property::origin: state.origin = fixed<3>(values); break;
                    case Property::scale: state.scale = fixed<3>(values); break;
                    case Property::angles: state.angles = fixed<3>(values); break;
                    case Property::color: state.color = fixed<3>(values); break;
                    case Property::alpha: state.alpha = values[0]; break;
                    case Property::brightness: state.brightness = values[0]; break;
                }
                transform = transform || property == Property::origin || property == Property::scale ||
                            property == Property::angles;
            }
            if (transform) {
                state.local = localMatrix(state.origin, state.scale, state.angles);
                moved = true;
            }
        }
        // One moved object can shift all those below it, so every world with a chain is rebuilt.
        // It comes from the local matrices, which are all up to date by now, so the order of the
        // objects does not matter.
        if (moved) {
            for (std::size_t i = 0; i < result.size(); ++i) {
                const auto& chain = ancestors[i];
                if (!chain) continue;
                WESceneMatrix world = result[i].local;
                for (const std::int64_t a : *chain) world = result[static_cast<std::size_t>(a)].local * world;
                result[i].world = world;
            }
        }
    }
    // Comes after the rebuild, which would otherwise wipe the offset. When nothing moved, the
    // offset is added to the world in `initial`, so that must not hold one already.
    if (camera && camera->parallax && focus) {
        const double amount = camera->parallax->amount;
        for (std::size_t i = 0; i < result.size(); ++i) {
            // The root's depth and origin serve its whole tree, so parent and children shift
            // together. With depth 1, amount 0.5, a root at x 300 and the focus at 100, each moves
            // by 100. Only `world` changes, so later objects still read the root's plain origin.
            const State& root = result[static_cast<std::size_t>(roots[i])];
            const double dx = root.depth[0] * (amount * (root.origin[0] - (*focus)[0]));
            const double dy = root.depth[1] * (amount * (root.origin[1] - (*focus)[1]));
            result[i].world[12] += dx;
            result[i].world[13] += dy;
        }
    }
    return result;
}

}  // namespace vorlith
