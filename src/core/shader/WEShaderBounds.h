#pragma once

#include "core/shader/WEParsedStage.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vorlith {

// Static bounds on what one invocation of a stage may cost the device, checked before any
// driver sees the program. The device stops every invocation after 16,384 loop passes in all,
// but not what a pass does, what the driver's compiler is handed, nor how much private memory
// an invocation holds; an item's shader is a stranger's, so those are bounded here:
// - work: the operations one invocation may run, weighted (a texture sample costs more than an
//   addition, a transcendental function more than a multiplication), with each loop's passes
//   multiplied in: its constant trip count where the loop has one, else every pass the device
//   allows; every call inlined;
// - size: the operations of the program once every call is inlined, loops counted once: what
//   the driver's compiler gets to chew on;
// - private bytes: the locals (arrays above all) of the functions one call chain holds at once;
// - call depth: how deep calls nest (a function that calls itself has no bound);
// - program size: the tokens written in all the stage's functions.
// The limits leave every ordinary scene shader far below them.
struct WEShaderBounds {
    static constexpr std::int64_t loopPasses = 16384;
    static constexpr std::int64_t sampleCost = 16;
    static constexpr std::int64_t transcendentalCost = 8;
    static constexpr std::int64_t maxWork = 4000000;
    static constexpr std::int64_t maxInlinedSize = 200000;
    static constexpr std::int64_t maxPrivateBytes = 16384;
    static constexpr std::int64_t maxCallDepth = 32;
    static constexpr std::int64_t maxProgramSize = 150000;

    struct Measure {
        std::int64_t work = 0;
        std::int64_t inlinedSize = 0;
        std::int64_t privateBytes = 0;
        std::int64_t callDepth = 0;
        std::int64_t programSize = 0;
        bool operator==(const Measure&) const = default;
    };

    // The stage's figures from its `main`; none for a program the emitter refuses anyway (a
    // body that does not parse, a function that calls itself), which it then does with its
    // own message.
    static std::optional<Measure> measure(const WEParsedStage& stage);
    // Throws WEShaderError naming the first figure over its limit.
    static void check(const WEParsedStage& stage);
};

}  // namespace vorlith
