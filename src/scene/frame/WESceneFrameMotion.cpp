// Playheads, camera motion and the particle step of a frame.

#include "scene/frame/WESceneFrameDriver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vorlith {

namespace {

// Visibility is left out on purpose of the comparison: move tracks a flip separately, so hiding an
// object does not count as moving it.
bool movedState(const WESceneGraph::State& a, const WESceneGraph::State& b) {
    return a.world != b.world || a.alpha != b.alpha || a.color != b.color || a.brightness != b.brightness;
}

}  // namespace

void WESceneFrameDriver::advancePlayheads(double time, bool all) { engine_->advancePlayheads(time, all); }

std::vector<double> WESceneFrameDriver::headValue(std::int64_t index, const WEScenePlayhead& playhead,
                                                  double time) const {
    return engine_->headValue(index, playhead, time);
}

// Brings r.states up to date and returns the indices of objects whose world matrix, alpha, colour
// or brightness changed. r.statesFocus remembers the focus those states were computed for, so a
// call with the same focus and no other change can stop early.
std::set<std::int64_t> WESceneFrameDriver::move(double time, double dt, const std::array<float, 2>& pointer) {
    auto& r = record();
    const WESceneGraph& graph = *r.graph;
    if (r.camera.parallax) {
        const sceneframe::Vec2 target = sceneframe::focusTarget(
            r.camera, {static_cast<double>(pointer[0]), static_cast<double>(pointer[1])}, r.shake);
        r.focus = sceneframe::smoothFocus(r.camera, r.focus, target, dt);
    } else {
        // Dropping the focus means that smoothing has no starting point if parallax comes back, so
        // it begins at the target.
        r.focus.reset();
    }

    std::set<std::int64_t> moved;
    if (graph.scriptsApply) {
        std::vector<std::int64_t> compare;
        bool everyObject = false;
        if (!r.ownChanged.empty()) {
            // The changed list is consumed here: graph.states gets it first, then it is cleared so
            // the next call does not repeat the work. A focus change in the same call widens the
            // comparison to every object.
            compare = graph.states(r.base, r.own, r.ownChanged);
            r.ownChanged.clear();
            everyObject = r.focus != r.statesFocus;
        } else {
            if (r.focus == r.statesFocus) return moved;
            everyObject = true;
        }
        r.statesFocus = r.focus;
        if (everyObject) {
            // The full range replaces the shorter list; appending to it would visit the changed
            // objects twice.
            compare.clear();
            for (std::size_t i = 0; i < r.base.size(); ++i) compare.push_back(static_cast<std::int64_t>(i));
        }
        for (const std::int64_t i : compare) {
            if (i < 0 || static_cast<std::size_t>(i) >= r.base.size() || static_cast<std::size_t>(i) >= r.states.size())
                continue;
            // Works on a copy, because r.base has to stay free of the parallax shift. Adding to it
            // directly would pile up a new shift with each call.
            WESceneGraph::State s = r.base[static_cast<std::size_t>(i)];
            if (r.camera.parallax && r.focus && static_cast<std::size_t>(i) < graph.roots.size()) {
                const auto root = static_cast<std::size_t>(graph.roots[static_cast<std::size_t>(i)]);
                // The shift is taken from the root's origin and depth, so objects under one root
                // move together and keep their spacing. A negative root would turn into a huge
                // index and fail this check.
                if (root < r.base.size()) {
                    const auto& top = r.base[root];
                    const auto shift =
                        sceneframe::parallaxOffset(r.camera, {top.origin[0], top.origin[1]}, top.depth, *r.focus);
                    s.world[12] += shift[0];
                    s.world[13] += shift[1];
                }
            }
            auto& drawn = r.states[static_cast<std::size_t>(i)];
            if (movedState(s, drawn)) moved.insert(i);
            // A flip stamps the object and each of its draws with the current frame number, even
            // when the returned set stays empty.
            if (s.visible != drawn.visible) {
                r.visibilityAt[static_cast<std::size_t>(i)] = r.frameNumber;
                r.visibilityFlipped = true;
                if (const auto draws = r.drawsOfObject.find(i); draws != r.drawsOfObject.end()) {
                    for (const std::int64_t id : draws->second) {
                        if (id >= 0 && static_cast<std::size_t>(id) < r.changedAt.size())
                            r.changedAt[static_cast<std::size_t>(id)] = r.frameNumber;
                    }
                }
            }
            // Stored last, since drawn is a reference into r.states and both comparisons above
            // need the old value.
            drawn = s;
        }
        return moved;
    }

    if (graph.timelines.empty() && r.focus == r.statesFocus) return moved;
    auto next = graph.states(r.base, time, r.camera, r.focus);
    // Compared before the move below replaces the old states; the double bound covers lists of
    // different length.
    for (std::size_t i = 0; i < next.size() && i < r.states.size(); ++i) {
        if (movedState(next[i], r.states[i])) moved.insert(static_cast<std::int64_t>(i));
    }
    r.states = std::move(next);
    r.statesFocus = r.focus;
    return moved;
}

std::optional<std::array<float, 3>> WESceneFrameDriver::scenePointer(const std::array<float, 2>& pointer,
                                                                     const WESceneFrameSize& output) const {
    const WESceneMatrix unproject = sceneframe::inverse(projection(std::nullopt, output, 0));
    // Turns a pointer in 0 to 1 with y downwards into clip space with y upwards: (0.5, 0.5)
    // becomes (0, 0) and (0, 0) becomes (−1, 1). The division by w further down undoes the
    // perspective.
    const auto p = sceneframe::apply(unproject, {2.0 * pointer[0] - 1, 1 - 2.0 * pointer[1], 0.5, 1});
    // A projection that sends the pointer to infinity gives no pointer at all.
    if (!std::isfinite(p[3]) || !(std::fabs(p[3]) > 1e-12)) return std::nullopt;
    return std::array<float, 3>{static_cast<float>(p[0] / p[3]), static_cast<float>(p[1] / p[3]), 0.0f};
}

// Starts the simulations of visible systems on first need, then steps them. World matrices come
// from r.states, so move has to run first for the particles to follow this frame's positions.
void WESceneFrameDriver::simulate(double dt, bool redraw, const std::array<float, 2>& pointer,
                                  const WESceneFrameSize& output) {
    auto& r = record();
    const auto inScene = scenePointer(pointer, output);
    const auto inputsFor = [&](const WESceneParticleSystem& system, float step,
                               const std::optional<std::array<float, 3>>& at) {
        WESceneParticleRun::Inputs inputs = engine_->particleInputs(system, step, at);
        inputs.bands = {r.spectrumBands[4], r.spectrumBands[5]};
        // A negative object index becomes huge in the cast and fails the bound, which leaves the
        // world matrix that particleInputs set.
        if (static_cast<std::size_t>(system.object) < r.states.size())
            inputs.world = sceneframe::toFloat(r.states[static_cast<std::size_t>(system.object)].world);
        return inputs;
    };
    for (std::size_t index = 0; index < r.particles.size(); ++index) {
        auto& system = *r.particles[index];
        if (!visible(system.object)) continue;
        if (!system.simulation) {
            if (!system.particleTemplate || !engine_->services().makeSimulation) continue;
            system.simulation = engine_->services().makeSimulation(
                *system.particleTemplate,
                WESceneEngineCore::particleSeedBase + static_cast<std::uint64_t>(system.object), system.overrides,
                r.particleBudget, 0);
            if (!system.simulation) continue;
            if (engine_->services().startControls)
                engine_->services().startControls(*engine_, static_cast<std::int64_t>(index), system.simulation);
            // Warmed with a step of 0 and no pointer, after the controls are started; the callback
            // never asks it to stop.
            system.simulation->warm(inputsFor(system, 0, std::nullopt), [] { return true; });
        }
        // A redraw may start a system but must not step it, or drawing the same moment twice would
        // advance its particles.
        if (redraw) continue;
        // The rate stretches time: 0.05 s at a rate of 2 steps 0.1 s. The step length is held at 0
        // or more.
        const double scaled = dt * system.overrides.rate;
        system.simulation->step(inputsFor(system, static_cast<float>(scaled), inScene),
                                static_cast<float>(std::max(0.0, scaled)));
        const std::int64_t total = system.simulation->total();
        auto& drawn = drawn_[static_cast<std::int64_t>(index)];
        // The previous total counts too, so the frame in which the last particle dies is still
        // marked and its quads get cleared away. With both totals at 0 the draws stay unmarked.
        if (total > 0 || drawn > 0) {
            for (const auto& group : system.groups) {
                if (group.draw.id >= 0 && static_cast<std::size_t>(group.draw.id) < r.changedAt.size())
                    r.changedAt[static_cast<std::size_t>(group.draw.id)] = r.frameNumber;
            }
        }
        drawn = total;
    }
    // Asked after the loop, once this frame's systems have been started and stepped.
    r.timeOtherwise = r.dependsOnTimeOtherwise || engine_->particlesLive();
}

}  // namespace vorlith
