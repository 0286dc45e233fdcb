/*
 * Reads the named frames out of a property's JSON and works out which of them a moving playhead
 * meets. `read` filters the entries once, and `passed` then answers for any step without changing
 * the object, so the caller keeps the playhead position. A step excludes its start and includes
 * its end, so steps joined end to end report a frame on their shared border once.
 */
#include "scene/graph/WESceneAnimationEvents.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

std::optional<WESceneAnimationEvents> WESceneAnimationEvents::read(const nlohmann::json* raw) {
    if (!raw || !raw->is_object()) return std::nullopt;
    const auto animation = raw->find("animation");
    if (animation == raw->end() || !animation->is_object()) return std::nullopt;
    const auto options = animation->find("options");
    if (options == animation->end() || !options->is_object()) return std::nullopt;
    const auto list = options->find("events");
    if (list == options->end() || !list->is_array()) return std::nullopt;
    WESceneAnimationEvents found;
    // The limit counts raw entries, before the checks below, so unusable entries also use up
    // places.
    const std::size_t count = std::min(list->size(), maxEvents);
    for (std::size_t i = 0; i < count; ++i) {
        const nlohmann::json& entry = (*list)[i];
        if (!entry.is_object()) continue;
        const auto frame = entry.find("frame");
        if (frame == entry.end() || !frame->is_number()) continue;
        const double value = frame->get<double>();
        // This runs before the cast because converting a NaN or an out-of-range double to an
        // integer is undefined. The bound itself is dropped too.
        if (!std::isfinite(value) || !(std::fabs(value) < 2147483647.0)) continue;
        const auto name = entry.find("name");
        // Truncation goes towards zero: 12.7 becomes 12 and -4.9 becomes -4. A missing or non-text
        // name keeps the event, with an empty name.
        found.events.push_back({static_cast<std::int64_t>(std::trunc(value)),
                                name != entry.end() && name->is_string() ? name->get<std::string>() : std::string()});
    }
    if (found.events.empty()) return std::nullopt;
    return found;
}

std::vector<WESceneAnimationEvents::Event> WESceneAnimationEvents::passed(double from, double to, std::int64_t length,
                                                                          WESceneTimeline::Mode mode) const {
    std::vector<Event> out;
    // A zero length would make the period zero, and the code below divides by it.
    if (!std::isfinite(from) || !std::isfinite(to) || length <= 0 || from == to) return out;
    const auto l = static_cast<double>(length);
    struct Occurrence {
        double at;
        std::size_t event;
    };
    std::vector<Occurrence> found;
    const bool forward = from < to;
    if (mode == WESceneTimeline::Mode::single) {
        // Once clamped, a step wholly past one end has a == b, and neither range test can then
        // hold.
        const double a = std::clamp(from, 0.0, l), b = std::clamp(to, 0.0, l);
        for (std::size_t i = 0; i < events.size(); ++i) {
            const auto f = static_cast<double>(events[i].frame);
            if (a < b ? (a < f && f <= b) : (b <= f && f < a)) found.push_back({f, i});
        }
    } else {
        const double period = mode == WESceneTimeline::Mode::loop ? l : 2 * l;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const auto f = static_cast<double>(events[i].frame);
            std::vector<double> places{f};
            // A mirrored round is two lengths long and meets an inner frame twice: with length 60,
            // frame 20 lies at 20 and at 100 of 120. The two ends are turning points and are met
            // once a round.
            if (mode == WESceneTimeline::Mode::mirror && f > 0 && f < l) places.push_back(2 * l - f);
            for (const double t : places) {
                double first = 0, last = 0;
                if (forward) {
                    // Solves from < t + k * period <= to for whole k. Frame 0 with period 60 and a
                    // step from 30 to 60 gives first = 1 and last = 1, so one meeting at 60.
                    first = std::floor((from - t) / period) + 1;
                    last = std::floor((to - t) / period);
                } else {
                    // Going backward the range is to <= t + k * period < from. Frame 10 with a
                    // step from 25 to 5 gives k = 0 only.
                    first = std::ceil((to - t) / period);
                    last = std::ceil((from - t) / period) - 1;
                }
                if (!std::isfinite(first) || !std::isfinite(last)) continue;
                // Bounds the loop to 17 rounds for each place, however long the step is.
                last = std::min(last, first + static_cast<double>(maxPassed));
                for (double k = first; k <= last; k += 1) found.push_back({t + k * period, i});
            }
        }
    }
    // Occurrences were gathered event by event, so they need sorting along the direction of
    // travel. The stable sort keeps events at the same position in list order.
    std::stable_sort(found.begin(), found.end(), [forward](const Occurrence& a, const Occurrence& b) {
        return forward ? a.at < b.at : a.at > b.at;
    });
    for (std::size_t i = 0; i < found.size() && out.size() < maxPassed; ++i) out.push_back(events[found[i].event]);
    return out;
}

}  // namespace vorlith
