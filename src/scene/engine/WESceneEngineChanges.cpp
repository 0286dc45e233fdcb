// What scripts change beyond plain slot writes: layers they destroyed stay hidden, the
// drawing order they chose is applied to the steps, the control slot of each particle
// system starts, stops and feeds its simulation, and the scripts learn whether each
// particle system still lives.

#include "scene/engine/WESceneEngineCore.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vorlith {

namespace {

// One request asks for at most this many particles; a larger jump is not carried over.
constexpr double maxRequested = 100000;

// Growth of a request counter in whole particles, for example 0 to 2.9 gives 2. The negated
// comparison also turns a NaN on either side into 0, and the cap is applied before the cast so
// that even an infinite counter converts within range. The callers store the new counter as seen,
// so a dropped fraction is not made up later.
std::int64_t requestedMore(double now, double seen) {
    if (!(now > seen)) return 0;
    return static_cast<std::int64_t>(std::trunc(std::min(now - seen, maxRequested)));
}

}  // namespace

// Goes through the whole set of destroyed objects on each call, not just the newest, so a layer
// that something else has shown again is hidden once more.
void WESceneEngineCore::hideDestroyed() {
    for (const std::int64_t object : r_.interaction.destroyed) {
        const auto slot = r_.live.slot(object, "visible");
        if (!slot) continue;
        if (!r_.live.set(*slot, {0, 0, 0, 0})) continue;
        // The value has to be in the live slots first: this call passes it to the scripts' copy,
        // and the next one marks what the coming frame must redo.
        writeScriptSlot(*slot);
        slotChanged(*slot);
    }
    // A destroyed layer takes the pointer no more.
    prepareCursor();
}

// Takes the steps by value so that they can be moved into the result; a caller moves its own list
// in and assigns the returned one back.
std::vector<WESceneStep> WESceneEngineCore::ordered(std::vector<WESceneStep> steps) const {
    if (!r_.interaction.rank) return steps;
    const auto& rank = *r_.interaction.rank;
    // A draw names its object directly, while layer, particle and text steps hold an index into
    // the record's tables. An index outside its table gives -1. The last `std::get` throws if a
    // step is of a further kind, so a new kind needs its own branch here.
    const auto objectOf = [&](const WESceneStep& step) -> std::int64_t {
        if (const auto* draw = std::get_if<WESceneDraw>(&step)) return draw->object;
        if (const auto* layer = std::get_if<WESceneLayerStep>(&step))
            return layer->layer >= 0 && static_cast<std::size_t>(layer->layer) < r_.layers.size()
                       ? r_.layers[static_cast<std::size_t>(layer->layer)].object
                       : -1;
        if (const auto* particles = std::get_if<WESceneParticlesStep>(&step))
            return particles->system >= 0 && static_cast<std::size_t>(particles->system) < r_.particles.size()
                       ? r_.particles[static_cast<std::size_t>(particles->system)]->object
                       : -1;
        const auto& text = std::get<WESceneTextStep>(step);
        return text.text >= 0 && static_cast<std::size_t>(text.text) < r_.texts.size()
                   ? r_.texts[static_cast<std::size_t>(text.text)]->object
                   : -1;
    };
    // Ranks made by `applyOrder` run from 0 to one less than the number of objects. An object
    // beyond the rank list uses its own index, which is at least that count, so it sorts behind
    // all ranked ones. The -1 of an unknown object sorts in front of them.
    const auto rankOf = [&](std::int64_t object) {
        return object >= 0 && static_cast<std::size_t>(object) < rank.size() ? rank[static_cast<std::size_t>(object)]
                                                                             : object;
    };
    std::vector<std::pair<std::int64_t, std::size_t>> keys;
    keys.reserve(steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) keys.emplace_back(rankOf(objectOf(steps[i])), i);
    // Sorts small pairs of rank and position, not the steps themselves. Stability matters: several
    // steps may share an object, and they must keep their order among themselves.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<WESceneStep> sorted;
    sorted.reserve(steps.size());
    // Each position occurs once in the keys, so no step is moved from twice.
    for (const auto& [key, i] : keys) sorted.push_back(std::move(steps[i]));
    return sorted;
}

// Builds a full list of objects from front of the list to back, inverts it into one rank per
// object, and sorts the steps by it. With five objects and the list {3, 1}, the full list is 3, 1,
// 0, 2, 4 and the ranks by object are {2, 1, 3, 0, 4}.
void WESceneEngineCore::applyOrder(const std::vector<std::int64_t>& order) {
    const auto n = static_cast<std::int64_t>(r_.graph ? r_.graph->objects.size() : 0);
    std::vector<bool> listed(static_cast<std::size_t>(n), false);
    for (const std::int64_t object : order) {
        // Returns before anything is stored, so a bad entry late in the list leaves the earlier
        // order whole.
        if (object < 0 || object >= n || listed[static_cast<std::size_t>(object)]) return;
        listed[static_cast<std::size_t>(object)] = true;
    }
    // The order in force so far. Without a rank list of exactly this length, the objects' index
    // order stands in for it.
    std::vector<std::int64_t> current(static_cast<std::size_t>(n));
    if (r_.interaction.rank && static_cast<std::int64_t>(r_.interaction.rank->size()) == n)
        current = *r_.interaction.rank;
    else
        std::iota(current.begin(), current.end(), 0);

    std::vector<std::int64_t> rest;
    for (std::int64_t object = 0; object < n; ++object)
        if (!listed[static_cast<std::size_t>(object)]) rest.push_back(object);
    // Unlisted objects follow their present ranks, not their indices. If {2} comes after {3, 1},
    // the rest is 3, 1, 0, 4 and the new ranks are {3, 2, 0, 1, 4}.
    std::stable_sort(rest.begin(), rest.end(), [&](std::int64_t a, std::int64_t b) {
        return current[static_cast<std::size_t>(a)] < current[static_cast<std::size_t>(b)];
    });
    std::vector<std::int64_t> full = order;
    full.insert(full.end(), rest.begin(), rest.end());
    std::vector<std::int64_t> ranks(static_cast<std::size_t>(n));
    for (std::size_t position = 0; position < full.size(); ++position)
        ranks[static_cast<std::size_t>(full[position])] = static_cast<std::int64_t>(position);
    // An order that changes nothing stops here, so listing all objects in index order leaves an
    // absent rank absent.
    if (ranks == current) return;

    // Stored before the sorting, because `ordered` reads the rank from the record. Steps nested in
    // layers are sorted by the same rank as the top-level ones.
    r_.interaction.rank = std::move(ranks);
    r_.steps = ordered(std::move(r_.steps));
    for (WESceneLayer& layer : r_.layers) layer.members = ordered(std::move(layer.members));
    r_.uniformsSize.reset();
    r_.shownChanged = true;
    // The topmost layer takes the pointer first.
    prepareCursor();
}

// Compares each changed control slot with the value last acted on. Component 0 is zero to stop, a
// change in component 1 clears and restarts, and component 2 is a running count of requested
// particles. The fourth component is not read here.
void WESceneEngineCore::applyParticleControls() {
    std::set<std::int64_t> pending;
    for (const std::int64_t system : r_.interaction.controlsChanged) {
        const auto slots = r_.scriptLayout.particleSlots.find(system);
        // Systems without slots or outside the table are dropped; only those still lacking a
        // simulation go into `pending` and are tried again.
        if (slots == r_.scriptLayout.particleSlots.end()) continue;
        if (system < 0 || static_cast<std::size_t>(system) >= r_.particles.size()) continue;
        const auto& simulation = r_.particles[static_cast<std::size_t>(system)]->simulation;
        if (!simulation) {
            pending.insert(system);
            continue;
        }
        const std::array<double, 4> value = r_.live.numbers[static_cast<std::size_t>(slots->second.first)];
        const auto known = r_.interaction.controlsSeen.find(system);
        const std::array<double, 4> seen =
            known != r_.interaction.controlsSeen.end() ? known->second : std::array<double, 4>{1, 0, 0, 0};
        if (!(seen[1] == value[1])) {  // a NaN counts as a change
            simulation->clear();
            simulation->restart();
        }
        // Comes after `restart()`, which may itself lift the stop, as the tests' simulation does;
        // in the other order a stop sent along with a new component 1 would be lost. A NaN is not
        // equal to 0, so it keeps the system playing.
        simulation->stopped = value[0] == 0;
        // Added to, not assigned, so requests the simulation has not yet used are kept.
        simulation->requested += requestedMore(value[2], seen[2]);
        r_.interaction.controlsSeen[system] = value;
    }
    r_.interaction.controlsChanged = std::move(pending);
}

// A new simulation has nothing to clear, so component 1 is not compared. Recording the value as
// seen keeps a system that still waits in `controlsChanged` from having the same request applied a
// second time.
void WESceneEngineCore::startControls(std::int64_t system, const std::shared_ptr<WESceneParticleRun>& simulation) {
    const auto slots = r_.scriptLayout.particleSlots.find(system);
    if (slots == r_.scriptLayout.particleSlots.end() || !simulation) return;
    const std::array<double, 4> value = r_.live.numbers[static_cast<std::size_t>(slots->second.first)];
    const auto known = r_.interaction.controlsSeen.find(system);
    const double seen = known != r_.interaction.controlsSeen.end() ? known->second[2] : 0;
    simulation->stopped = value[0] == 0;
    simulation->requested += requestedMore(value[2], seen);
    r_.interaction.controlsSeen[system] = value;
}

void WESceneEngineCore::refreshParticleLive() {
    for (const auto& [system, slots] : r_.scriptLayout.particleSlots) {
        const std::int64_t live = slots.second;
        // The two branches differ in type, so the result is a temporary pointer, kept alive by the
        // reference. A system outside the table or without a simulation counts as not live.
        const auto& simulation = system >= 0 && static_cast<std::size_t>(system) < r_.particles.size()
                                     ? r_.particles[static_cast<std::size_t>(system)]->simulation
                                     : nullptr;
        const double a = simulation && simulation->isLive() ? 1.0 : 0.0;
        // Slots that already hold the right answer are left alone, so an unchanged system causes
        // no script write and no work for the next frame.
        if (r_.live.numbers[static_cast<std::size_t>(live)][0] == a) continue;
        if (!r_.live.set(live, {a, a, a, a})) continue;
        writeScriptSlot(live);
        slotChanged(live);
    }
}

}  // namespace vorlith
