#pragma once

// For the texture fuzzers: a spend callback with a small pixel budget, as the still
// renderer charges one, so every input's decoding stays bounded.

#include "core/we/WETexture.h"

#include <cstdint>

namespace vorlith::fuzzing {

struct OutOfBudget {};

// Charges `budget` and throws `OutOfBudget` once it is spent; `budget` must outlive it.
inline WETexture::Spend spendWithin(std::int64_t& budget) {
    return [&budget](std::int64_t pixels) {
        budget -= pixels;
        if (budget < 0) throw OutOfBudget{};
    };
}

}  // namespace vorlith::fuzzing
