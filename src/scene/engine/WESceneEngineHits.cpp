// Which layers lie under a point of the output, the cursor hook calls made of that, the
// output rectangles in which the scene wants presses, and the animation events scripts
// listen to.

#include "scene/engine/WESceneEngineCore.h"
#include "scene/graph/WESceneMatrix.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

namespace {

// Smallest determinant, in absolute value, that still counts as invertible. A matrix that scales
// three axes by 1e-9 has a determinant of 1e-27 and is refused.
constexpr double singular = 1e-24;

// Gives the inverse, or nothing when the determinant is NaN, infinite or too near zero. Callers
// skip the layer in that case rather than work with huge or NaN coordinates.
std::optional<WESceneMatrix> invertible(const WESceneMatrix& m) {
    const double det = sceneDeterminant(m);
    if (!std::isfinite(det) || !(std::fabs(det) > singular)) return std::nullopt;
    return sceneInverse(m);
}

// Both sides must be positive because the hit code divides by them.
bool usable(const std::optional<WESceneEngineCore::OutputSize>& output) {
    return output && (*output)[0] > 0 && (*output)[1] > 0;
}

}  // namespace

// Maps world to clip space for an output. The shake offset is the right-hand factor, so it is
// taken off the world point before the cover projection applies. cursorHits inverts this matrix
// and pressRegions uses it forwards, which keeps the two in agreement.
WESceneMatrix WESceneEngineCore::hitProjection(const OutputSize& output) const {
    const auto& general = r_.graph->general;
    WESceneMatrix shift = sceneIdentity();
    shift[12] = -r_.shake[0];
    shift[13] = -r_.shake[1];
    return WESceneMath::coverProjection(general.canvas, general.zoom,
                                        {static_cast<double>(output[0]), static_cast<double>(output[1])}) *
           shift;
}

// Text answers for its own visibility, any other kind for its parent's. A negative index turns
// into a huge unsigned value, fails the range checks and gives false.
bool WESceneEngineCore::canBeHit(std::int64_t object) const {
    if (r_.interaction.destroyed.contains(object)) return false;
    const auto at = static_cast<std::size_t>(object);
    const auto& graph = *r_.graph;
    if (at < graph.objects.size() && graph.objects[at].kind == WESceneGraph::Kind::text)
        return at < r_.states.size() && r_.states[at].visible;
    // Only the parent's visibility counts: a hidden layer still takes the pointer.
    if (at >= graph.ancestors.size() || !graph.ancestors[at]) return false;
    // The first entry of the chain is taken as the parent. A layer with an empty chain has nothing
    // above it that could hide it, so it passes.
    const auto& chain = *graph.ancestors[at];
    if (chain.empty()) return true;
    const auto parent = static_cast<std::size_t>(chain.front());
    return parent < r_.states.size() && r_.states[parent].visible;
}

// The layer's rectangle in its own space. A "size" in the scene comes first; the recorded quad
// serves only when that size is absent or yields fewer than two numbers.
std::optional<WESceneEngineCore::HitRect> WESceneEngineCore::imageBounds(std::int64_t object) const {
    const auto at = static_cast<std::size_t>(object);
    if (object < 0 || at >= r_.graph->objects.size()) return std::nullopt;
    const nlohmann::json& json = r_.graph->objects[at].json;
    const nlohmann::json* size = json.is_object() && json.contains("size") ? &json["size"] : nullptr;
    const std::optional<std::vector<double>> numbers = size ? r_.values.numbers(size) : std::nullopt;
    if (numbers && numbers->size() >= 2) {
        // A size that is zero, negative or NaN ends the search here, without falling back to the
        // recorded quad.
        if (!((*numbers)[0] > 0) || !((*numbers)[1] > 0)) return std::nullopt;
        std::optional<std::string> alignment;
        if (json.contains("alignment")) {
            const auto resolved = r_.values.resolve(&json["alignment"]);
            if (resolved && resolved->is_string()) alignment = resolved->get<std::string>();
        }
        return WESceneGraph::quad({(*numbers)[0], (*numbers)[1]}, alignment);
    }
    if (const auto recorded = r_.interaction.quadBounds.find(object); recorded != r_.interaction.quadBounds.end())
        return recorded->second;
    return std::nullopt;
}

// Pairs a rectangle in the layer's own space with the matrix that takes it to world space. Only
// image and text layers have one; other kinds give nothing and so can't be hit.
std::optional<std::pair<WESceneEngineCore::HitRect, WESceneMatrix>> WESceneEngineCore::hitBounds(
    std::int64_t object, const OutputSize& output) {
    const auto at = static_cast<std::size_t>(object);
    if (object < 0 || at >= r_.graph->objects.size() || at >= r_.states.size()) return std::nullopt;
    const WESceneMatrix& world = r_.states[at].world;
    switch (r_.graph->objects[at].kind) {
        case WESceneGraph::Kind::image: {
            // Only the rectangle is cached; the world matrix is read on each call, so a moving
            // layer is followed. An empty result is cached as well, so a size or recorded quad
            // that changes later has no effect until the entry is erased.
            auto cached = r_.interaction.bounds.find(object);
            if (cached == r_.interaction.bounds.end())
                cached = r_.interaction.bounds.emplace(object, imageBounds(object)).first;
            if (!cached->second) return std::nullopt;
            return std::pair{*cached->second, world};
        }
        case WESceneGraph::Kind::text: {
            const auto text = r_.textOfObject.find(object);
            if (text == r_.textOfObject.end() || text->second < 0 ||
                static_cast<std::size_t>(text->second) >= r_.texts.size())
                return std::nullopt;
            const WESceneTextObject& found = *r_.texts[static_cast<std::size_t>(text->second)];
            // The bitmap rectangle is used only once the text has been laid out.
            if (!found.laidOut) return std::nullopt;
            const auto& rect = found.layout.bitmapRect;
            // An anchored text keeps to its edge of the output, as it is drawn.
            const auto has = [&](const char* word) { return found.anchor.find(word) != std::string::npos; };
            WESceneMatrix anchor = sceneIdentity();
            if (has("left") || has("right") || has("top") || has("bottom")) {
                const auto& general = r_.graph->general;
                const double ow = static_cast<double>(output[0]), oh = static_cast<double>(output[1]);
                // The cover scale is the larger of the two ratios, so one axis may be cropped, and
                // h and v are the canvas units cut from each side. With a 2000x1000 canvas, a
                // 1000x1000 output and zoom 1, s is 1, h is 500 and v is 0, so a left anchor moves
                // the text by +500 and a right one by -500.
                const double s = std::max(ow / general.canvas[0], oh / general.canvas[1]) * general.zoom;
                const double h = (general.canvas[0] - ow / s) * 0.5, v = (general.canvas[1] - oh / s) * 0.5;
                anchor[12] = has("left") ? h : has("right") ? -h : 0;
                anchor[13] = has("top") ? -v : has("bottom") ? v : 0;
            }
            return std::pair{HitRect{rect.minX, rect.minY, rect.maxX, rect.maxY}, world * anchor};
        }
        default: return std::nullopt;
    }
}

// Stores the puppet boxes by object for cursorHits to name the part that was hit. An object
// without a mesh is passed over, and any boxes it already has stay.
void WESceneEngineCore::keepHitBoxes(const std::vector<std::int64_t>& objects, const WESceneDrawBuilder& builder) {
    for (const std::int64_t object : objects) {
        const auto mesh = builder.meshOfObject.find(object);
        if (mesh == builder.meshOfObject.end() || !mesh->second) continue;
        r_.interaction.hitBoxes[object] = WEScenePuppetHitBox::boxes(*mesh->second);
    }
}

namespace {

// Whether an object takes the pointer by its "solid" setting: a live slot of exactly 0, or
// a scene value that reads false, makes it let the pointer through.
bool solidObject(const WESceneEngineCore::Record& r, std::int64_t object) {
    // A live slot decides alone: the scene's own value isn't read even if the slot lies outside
    // the numbers, which counts as solid.
    if (const auto slot = r.live.slot(object, "solid")) {
        const auto at = static_cast<std::size_t>(*slot);
        return at >= r.live.numbers.size() || r.live.numbers[at][0] != 0;
    }
    const auto index = static_cast<std::size_t>(object);
    if (index >= r.graph->objects.size()) return true;
    const nlohmann::json& json = r.graph->objects[index].json;
    if (!json.is_object() || !json.contains("solid")) return true;
    return r.values.boolean(&json["solid"]).value_or(true);
}

}  // namespace

// Takes the pointer to world space, then into each candidate's own space, where the test is a
// plain rectangle check. It relies on the front-to-back order that prepareCursor gives the
// candidates, and on an output with positive sides.
WESceneCursor::Answer WESceneEngineCore::cursorHits(const std::array<double, 2>& at, const OutputSize& output) {
    const WESceneMatrix unproject = invertible(hitProjection(output)).value_or(sceneIdentity());
    // Output pixels run down from the top left, while clip space runs from -1 to 1 with y up. On a
    // 1920x1080 output the pixel (480, 270) becomes (-0.5, 0.5).
    const WESceneVector4 clip{at[0] / static_cast<double>(output[0]) * 2 - 1,
                              1 - at[1] / static_cast<double>(output[1]) * 2, 0.5, 1};
    const WESceneVector4 p = unproject * clip;
    WESceneCursor::Answer answer;
    // With no valid perspective divide, the pointer is placed at the centre of the canvas.
    if (p[3] == 0) {
        answer.world = {r_.graph->general.canvas[0] / 2, r_.graph->general.canvas[1] / 2};
    } else {
        answer.world = {p[0] / p[3], p[1] / p[3]};
    }
    std::vector<WESceneCursor::Hit> hits;
    for (const std::int64_t object : r_.interaction.candidates) {
        if (object < 0 || static_cast<std::size_t>(object) >= r_.states.size() || !canBeHit(object)) continue;
        if (!solidObject(r_, object)) continue;
        const auto bounds = hitBounds(object, output);
        if (!bounds) continue;
        const auto inverse = invertible(bounds->second);
        if (!inverse) continue;
        const WESceneVector4 q = *inverse * WESceneVector4{answer.world[0], answer.world[1], 0, 1};
        if (q[3] == 0) continue;
        const double x = q[0] / q[3], y = q[1] / q[3];
        const HitRect& rect = bounds->first;
        // Edges count as inside. The negated form also turns away NaN coordinates, since
        // comparisons with them are false.
        if (!(rect[0] <= x && x <= rect[2] && rect[1] <= y && y <= rect[3])) continue;
        std::optional<std::string> box;
        // The first box that holds the point gives the name. A point outside all the boxes is
        // still a hit on the layer, just without a box name.
        if (const auto boxes = r_.interaction.hitBoxes.find(object); boxes != r_.interaction.hitBoxes.end()) {
            for (const WEScenePuppetHitBox& candidate : boxes->second) {
                const auto& b = candidate.box;
                if (b[0] <= x && x <= b[2] && b[1] <= y && y <= b[3]) {
                    box = candidate.name;
                    break;
                }
            }
        }
        // The reported point is measured from the rectangle's top left with y down. For a
        // rectangle from (-50, -20) to (50, 20), the local point (10, 5) is reported as (60, 15).
        hits.push_back({object, {x - rect[0], rect[3] - y}, box});
        // The break comes after the push, so the stopping layer can still be reported itself.
        if (r_.interaction.stopsPropagation.contains(object)) break;
    }
    // A layer that stops propagation without a hook hides what lies below it unreported.
    for (WESceneCursor::Hit& hit : hits)
        if (r_.interaction.hooked.contains(hit.object)) answer.hits.push_back(std::move(hit));
    return answer;
}

// Projects each pressable layer to a pixel box on the script output. Nothing is claimed while
// scripts are off, released or paused, as no script would answer the press.
std::vector<WESceneHitTest::Region> WESceneEngineCore::pressRegions() {
    auto& interaction = r_.interaction;
    if (!r_.scripts || interaction.pressable.empty() || !usable(r_.scriptOutput)) return {};
    if (r_.scripts->isOff || r_.scripts->released) return {};
    if (r_.scripts->pausedUntil && r_.scriptTime.value_or(0) < *r_.scripts->pausedUntil) return {};
    const OutputSize output = *r_.scriptOutput;
    const double w = static_cast<double>(output[0]), h = static_cast<double>(output[1]);
    // Half the output's area limits both a single region and the sum of them. At 1920x1080 that is
    // 1036800 square pixels.
    const double half = w * h * 0.5;
    const WESceneMatrix projection = hitProjection(output);
    std::vector<WESceneHitTest::Region> regions;
    for (const std::int64_t object : interaction.pressable) {
        const auto at = static_cast<std::size_t>(object);
        // Unlike canBeHit, this asks for the layer's own visibility, not its parent's.
        if (at >= r_.states.size() || !r_.states[at].visible || !solidObject(r_, object)) continue;
        const auto bounds = hitBounds(object, output);
        // The inverse itself isn't needed here. The check leaves out layers that cursorHits would
        // skip for the same reason, so no region is claimed for a layer that can't be hit.
        if (!bounds || !invertible(bounds->second)) continue;
        // Read from right to left: unit square to the layer's rectangle, to world, to clip space.
        // The loop below can then use the corners 0 and 1.
        const WESceneMatrix toClip = projection * bounds->second * WESceneMath::rect(bounds->first);
        double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
        bool kept = true;
        for (const auto& [u, v] : std::array<std::pair<double, double>, 4>{{{0, 0}, {1, 0}, {0, 1}, {1, 1}}}) {
            const WESceneVector4 c = toClip * WESceneVector4{u, v, 0, 1};
            if (c[3] == 0) {
                kept = false;
                break;
            }
            // Reverses the pixel-to-clip step of cursorHits: clip (-0.5, 0.5) goes back to (480,
            // 270) at 1920x1080. Taking the extremes of all four corners gives an upright box even
            // for a rotated layer.
            const double px = (c[0] / c[3] + 1) * 0.5 * w, py = (1 - c[1] / c[3]) * 0.5 * h;
            minX = std::min(minX, px);
            maxX = std::max(maxX, px);
            minY = std::min(minY, py);
            maxY = std::max(maxY, py);
        }
        if (!kept || !std::isfinite(minX) || !std::isfinite(minY) || !std::isfinite(maxX) || !std::isfinite(maxY))
            continue;
        // Clamping a box that lies wholly off the output leaves a side of zero or less: minX 2000
        // against a width of 1920 gives -80. The isEmpty test has to come after this.
        minX = std::max(minX, 0.0);
        minY = std::max(minY, 0.0);
        maxX = std::min(maxX, w);
        maxY = std::min(maxY, h);
        const WESceneHitTest::Region region{minX, minY, maxX - minX, maxY - minY};
        // An oversized layer is dropped alone; the smaller ones keep their regions.
        if (WESceneHitTest::isEmpty(region) || WESceneHitTest::area(region) > half) continue;
        regions.push_back(region);
    }
    regions = WESceneHitTest::merged(std::move(regions), WESceneHitTest::maxPressRegions);
    // Checked again after merging, because many small regions can add up to too much. Past the
    // limit the answer is no regions at all, not a shortened list.
    double covered = 0;
    for (const auto& region : regions) covered += WESceneHitTest::area(region);
    if (covered > half) return {};
    return regions;
}

// Rebuilds the sets that cursorHits, cursorCalls and pressRegions read, so it has to run again
// when the hooks, the rank or the propagation settings change. Without a graph the earlier sets
// stay untouched.
void WESceneEngineCore::prepareCursor() {
    auto& interaction = r_.interaction;
    if (!r_.graph) return;
    // This set may hold -1, which is no layer: cursorCalls passes its presence on separately, and
    // the candidates below leave negatives out.
    interaction.hooked = r_.scripts ? r_.scripts->objects(32) : std::set<std::int64_t>{};
    interaction.pressable.clear();
    if (r_.scripts)
        for (const std::int64_t object : r_.scripts->objects(128))
            if (object >= 0) interaction.pressable.push_back(object);
    interaction.stopsPropagation.clear();
    for (const WESceneGraph::Object& object : r_.graph->objects) {
        if (!object.json.is_object() || !object.json.contains("disablepropagation")) continue;
        if (r_.values.boolean(&object.json["disablepropagation"]).value_or(false))
            interaction.stopsPropagation.insert(object.index);
    }
    interaction.candidates.clear();
    if (interaction.hooked.empty()) return;
    // Layers that stop propagation join even without a hook, because they must be able to hide
    // hooked layers beneath them. The set also removes duplicates.
    std::set<std::int64_t> all = interaction.stopsPropagation;
    for (const std::int64_t object : interaction.hooked)
        if (object >= 0) all.insert(object);
    interaction.candidates.assign(all.begin(), all.end());
    // Without a rank for the object, its index stands in as the draw position.
    const auto key = [&](std::int64_t object) {
        const auto& rank = interaction.rank;
        return rank && static_cast<std::size_t>(object) < rank->size() ? (*rank)[static_cast<std::size_t>(object)]
                                                                       : object;
    };
    // The highest key comes first, so the walk goes from front to back. With ranks {2, 0, 1},
    // objects 0, 1 and 2 are visited as 0, 2, 1. Equal keys keep ascending index order.
    std::stable_sort(interaction.candidates.begin(), interaction.candidates.end(),
                     [&](std::int64_t a, std::int64_t b) { return key(a) > key(b); });
}

// Turns the current pointer state into a JSON list of hook calls, or nothing when there are none
// to make.
std::optional<std::string> WESceneEngineCore::cursorCalls(const std::optional<OutputSize>& output) {
    auto& interaction = r_.interaction;
    if (!usable(output) || interaction.hooked.empty()) {
        // Dropping the cursor state means that hooks added later, or an output that becomes
        // usable, start afresh and not from an old hover or position.
        interaction.cursor = WESceneCursor{};
        return std::nullopt;
    }
    const OutputSize size = *output;
    const std::vector<WESceneCursor::Call> calls =
        interaction.cursor.calls(r_.pointerPixels, interaction.away, interaction.hooked.contains(-1),
                                 [&](const WESceneCursor::Point& point) { return cursorHits(point, size); });
    if (calls.empty()) return std::nullopt;
    return WESceneCursor::json(calls);
}

// Tells whether scripts have interaction work waiting, without changing any state. The tests for
// scripts being off, released or paused come first, so work that couldn't run yet isn't reported.
bool WESceneEngineCore::interactionPending() const {
    const auto& interaction = r_.interaction;
    if (!r_.scripts) return false;
    if (r_.scripts->isOff || r_.scripts->released) return false;
    if (r_.scripts->pausedUntil && r_.scriptTime.value_or(0) < *r_.scripts->pausedUntil) return false;
    if (!interaction.createdBindings.empty() || !interaction.createdSources.empty()) return true;
    // Made layers wait for their draws over the next frames; only the load's draw builder
    // builds them, and destroyed ones are dropped without a build.
    if (interaction.builder &&
        std::any_of(interaction.created.begin(), interaction.created.end(),
                    [&](std::int64_t object) { return !interaction.destroyed.contains(object); }))
        return true;
    if (interaction.hooked.empty()) return false;
    // A pointer that has left is pending only until the cursor state has recorded it as away.
    if (interaction.away) return !interaction.cursor.away;
    // A pointer at the same pixels matters only if the cursor state still has it away, which means
    // it came back to where it was last seen.
    if (r_.pointerPixels == interaction.cursor.last) return interaction.cursor.away;
    return true;
}

// Collects the events of timelines whose object has a listener. The key is the target's index,
// which animationEventCalls uses for both the targets and the playheads, so this must run again
// when the script layout changes.
void WESceneEngineCore::prepareAnimationEvents() {
    auto& interaction = r_.interaction;
    interaction.timelineEvents.clear();
    if (!r_.scripts) return;
    const std::set<std::int64_t> listening = r_.scripts->objects(64);
    if (listening.empty()) return;
    const auto& targets = r_.scriptLayout.targets;
    for (std::size_t head = 0; head < targets.size(); ++head) {
        const auto& target = targets[head];
        if (target.kind != WESceneScriptLayout::Target::Kind::timeline || target.slot < 0 ||
            static_cast<std::size_t>(target.slot) >= r_.live.slots.size())
            continue;
        const auto& slot = r_.live.slots[static_cast<std::size_t>(target.slot)];
        if (!listening.contains(slot.object)) continue;
        if (auto events = WESceneAnimationEvents::read(&slot.raw))
            interaction.timelineEvents[static_cast<std::int64_t>(head)] = std::move(*events);
    }
}

// Reports events passed between the previous call and this one. A timeline seen for the first time
// only has its position recorded, so its events can fire from the next call on.
std::optional<std::string> WESceneEngineCore::animationEventCalls(double time) {
    auto& interaction = r_.interaction;
    nlohmann::json calls = nlohmann::json::array();
    const auto& layout = r_.scriptLayout;
    for (const auto& [head, events] : interaction.timelineEvents) {
        const auto at = static_cast<std::size_t>(head);
        if (at >= layout.targets.size() || at >= layout.heads.size()) continue;
        const auto& target = layout.targets[at];
        if (target.kind != WESceneScriptLayout::Target::Kind::timeline || !target.timeline) continue;
        const WEScenePlayhead& now = layout.heads[at];
        const double position = now.position(time);
        const auto seen = interaction.eventsSeen.find(head);
        // The playhead must equal the stored one, so that only time has moved the position and a
        // changed playhead doesn't fire the events it jumped over. The limit of 64 is tested
        // before each timeline, not each event: with 63 calls queued, a timeline with 5 events
        // brings the total to 68.
        if (calls.size() < 64 && seen != interaction.eventsSeen.end() && now.playing && seen->second.head == now) {
            const WESceneTimeline& timeline = *target.timeline;
            const std::int64_t object = static_cast<std::size_t>(target.slot) < r_.live.slots.size()
                                            ? r_.live.slots[static_cast<std::size_t>(target.slot)].object
                                            : -1;
            // Positions are multiplied by the frame rate because events are placed by frame: going
            // from 1.0 to 1.5 at 30 fps covers frames 30 to 45.
            for (const auto& event : events.passed(seen->second.position * timeline.fps, position * timeline.fps,
                                                   timeline.length, timeline.mode))
                calls.push_back({object, event.name, event.frame});
        }
        // Recorded even when the timeline is paused or the limit was reached. Events skipped by
        // the limit are therefore lost, not held for the next call.
        interaction.eventsSeen[head] = {now, position};
    }
    if (calls.empty()) return std::nullopt;
    // dump throws on text that isn't valid UTF-8, such as a bad event name. The whole batch is
    // then given up, and since the positions have already moved on it isn't retried.
    try {
        return calls.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace vorlith
