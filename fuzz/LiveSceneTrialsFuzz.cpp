// Feeds arbitrary bytes to the crash guard's record decoder. Bad input may only raise
// vorlith::Error; whatever decodes must encode and decode back to the same record, and
// the launch transition must keep the record's rules for any sets the file holds.
#include "core/live/LiveSceneTrials.h"
#include "platform/base/Error.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vorlith::LiveSceneTrials;
    std::optional<LiveSceneTrials> trials;
    try {
        trials = LiveSceneTrials::decode(std::span<const std::uint8_t>(data, size));
    } catch (const vorlith::Error&) {
        return 0;
    }
    if (!trials->renderers.empty()) std::abort();

    const auto encoded = trials->encode();
    try {
        const auto again = LiveSceneTrials::decode(encoded);
        if (!(again == *trials) || again.encode() != encoded) std::abort();
    } catch (const vorlith::Error&) {
        std::abort();
    }

    const auto launched = LiveSceneTrials::launch(trials, trials->build);
    if (!launched.trials.trying.empty() || !launched.trials.renderers.empty()) std::abort();
    for (const auto& id : trials->trying) {
        if (!launched.trials.suspected.contains(id)) std::abort();
        if (launched.newSuspects.contains(id) == trials->suspected.contains(id)) std::abort();
    }
    return 0;
}
