/*
 * Turns queued buttons and the current pointer position into ordered hook calls. Each button first
 * brings the hover state to its own place through `move` or `leaveAll`, then adds its press or
 * release calls; the pointer's position for the step comes last. What is hovered, pressed and
 * held, and the last point, carry over from step to step, so one object must serve the whole
 * sequence. `json` writes the finished calls as text and touches no state.
 */
#include "scene/graph/WESceneCursor.h"

#include "core/we/WEFormatError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace vorlith {

namespace {

bool contains(const std::vector<std::int64_t>& list, std::int64_t object) {
    return std::find(list.begin(), list.end(), object) != list.end();
}

bool hitsObject(const std::vector<WESceneCursor::Hit>& hits, std::int64_t object) {
    return std::any_of(hits.begin(), hits.end(), [&](const WESceneCursor::Hit& hit) { return hit.object == object; });
}

WESceneCursor::Call call(WESceneCursor::Hook hook, std::int64_t object, const WESceneCursor::Point& world,
                         const WESceneCursor::Point& local, const WESceneCursor::Point& screen, bool held,
                         std::optional<std::string> hitBox = std::nullopt) {
    return {hook, object, world, local, screen, held, std::move(hitBox)};
}

// JSON has no NaN or infinity, so such a value is written as 0.
std::string real(double value) { return std::isfinite(value) ? WEFormatText::real(value) : "0"; }

}  // namespace

std::optional<WESceneCursor::Hook> WESceneCursor::hook(int raw) {
    // The bounds match the first and last `Hook` values, so the cast can't yield a value outside
    // the enum.
    if (raw < 0 || raw > 5) return std::nullopt;
    return static_cast<Hook>(raw);
}

// Compares the fresh hits with `hovered`, which must therefore stay unchanged until all calls are
// made. Leaves come before enters, and enters before moves.
WESceneCursor::Answer WESceneCursor::move(const Point& point, bool scene, const HitTest& hits, std::vector<Call>& out) {
    Answer answer = hits(point);
    // At an unchanged point enter and leave are still worked out, but no move call is made.
    const bool same = last && *last == point;
    for (std::int64_t object : hovered)
        if (!hitsObject(answer.hits, object))
            out.push_back(call(Hook::leave, object, answer.world, answer.world, point, held));
    for (const Hit& hit : answer.hits)
        if (!contains(hovered, hit.object))
            out.push_back(call(Hook::enter, hit.object, answer.world, hit.local, point, held, hit.hitBox));
    if (!same) {
        for (const Hit& hit : answer.hits)
            out.push_back(call(Hook::move, hit.object, answer.world, hit.local, point, held, hit.hitBox));
        // A pressed object keeps following the pointer off it.
        for (std::int64_t object : pressed)
            if (!hitsObject(answer.hits, object))
                out.push_back(call(Hook::move, object, answer.world, answer.world, point, held));
        if (scene) out.push_back(call(Hook::move, -1, answer.world, answer.world, point, held));
    }
    hovered.clear();
    for (const Hit& hit : answer.hits) hovered.push_back(hit.object);
    last = point;
    away = false;
    return answer;
}

// The hit test runs only to get the world position of the last point. `pressed` and `held` stay as
// they are, so a release that arrives later still reaches the pressed objects. `last` stays too,
// as the place for buttons that bring none.
void WESceneCursor::leaveAll(const HitTest& hits, std::vector<Call>& out) {
    if (last && !hovered.empty()) {
        const Point world = hits(*last).world;
        for (std::int64_t object : hovered) out.push_back(call(Hook::leave, object, world, world, *last, held));
    }
    hovered.clear();
    // Lets a pointer that returns to exactly the same point be handled as a move, so its objects
    // are entered again.
    away = true;
}

std::vector<WESceneCursor::Call> WESceneCursor::calls(const std::optional<Point>& pointer, bool gone, bool scene,
                                                      const HitTest& hits) {
    std::vector<Call> out;
    for (const Button& button : buttons) {
        // A button without a place happens at the last known point. If there is none yet, it is
        // skipped and changes no state.
        const std::optional<Point> at = button.at ? button.at : last;
        if (!at) continue;
        const Point point = *at;
        Answer answer;
        if (button.off) {
            leaveAll(hits, out);
            // With no hits, the release below reaches the pressed objects through the loop for
            // objects off the pointer.
            answer = Answer{hits(point).world, {}};
        } else {
            answer = move(point, scene, hits, out);
        }
        const Point& world = answer.world;
        if (button.down) {
            if (held) {
                // A press without a release between: release what the first one took, no click.
                for (const Hit& hit : answer.hits)
                    if (contains(pressed, hit.object))
                        out.push_back(call(Hook::up, hit.object, world, hit.local, point, false, hit.hitBox));
                for (std::int64_t object : pressed)
                    if (!hitsObject(answer.hits, object))
                        out.push_back(call(Hook::up, object, world, world, point, false));
                // Must be emptied before the new hits are added, or objects from the first press
                // would stay in the list.
                pressed.clear();
            }
            // Set after the move above, so the calls made on the way to the press still report the
            // earlier state.
            held = true;
            for (const Hit& hit : answer.hits) pressed.push_back(hit.object);
            for (const Hit& hit : answer.hits)
                out.push_back(call(Hook::down, hit.object, world, hit.local, point, true, hit.hitBox));
            if (scene) out.push_back(call(Hook::down, -1, world, world, point, true));
        } else {
            // Remembered because a release without a press gives up calls but no click.
            const bool wasHeld = held;
            held = false;
            for (const Hit& hit : answer.hits)
                out.push_back(call(Hook::up, hit.object, world, hit.local, point, false, hit.hitBox));
            for (std::int64_t object : pressed)
                if (!hitsObject(answer.hits, object)) out.push_back(call(Hook::up, object, world, world, point, false));
            if (scene) out.push_back(call(Hook::up, -1, world, world, point, false));
            // An object is clicked only if it was under both the press and the release. The scene
            // needs only the press, wherever the pointer went in between.
            if (wasHeld && !button.off) {
                for (const Hit& hit : answer.hits)
                    if (contains(pressed, hit.object))
                        out.push_back(call(Hook::click, hit.object, world, hit.local, point, false, hit.hitBox));
                if (scene) out.push_back(call(Hook::click, -1, world, world, point, false));
            }
            // Comes after the click loop, which still reads the list.
            pressed.clear();
        }
    }
    buttons.clear();

    // `gone` wins over a given pointer position.
    if (gone) {
        leaveAll(hits, out);
    } else if (pointer) {
        // A pointer at rest skips the hit test altogether, so a layer that slides under it is
        // entered only at the next move or button.
        if (!(last && *last == *pointer && !away)) move(*pointer, scene, hits, out);
    }
    return out;
}

std::string WESceneCursor::json(const std::vector<Call>& calls) {
    std::string out = "[";
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Call& c = calls[i];
        std::string box = "null";
        if (c.hitBox) {
            try {
                // `dump` adds the quotes and escapes, and throws on text that isn't valid UTF-8.
                // Such a name becomes null and the rest of the call is kept.
                box = nlohmann::json(*c.hitBox).dump();
            } catch (const nlohmann::json::exception&) {
                box = "null";
            }
        }
        if (i) out += ",";
        // The reader tells the ten values apart by position alone, so their order is part of the
        // format.
        out += "[" + std::to_string(static_cast<int>(c.hook)) + "," + std::to_string(c.object) + "," +
               real(c.world[0]) + "," + real(c.world[1]) + "," + real(c.local[0]) + "," + real(c.local[1]) + "," +
               real(c.screen[0]) + "," + real(c.screen[1]) + "," + (c.held ? "1" : "0") + "," + box + "]";
    }
    return out + "]";
}

}  // namespace vorlith
