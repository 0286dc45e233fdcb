/*
 * Wraps ICU's bidi calls so that callers need no error handling: when ICU reports a failure or a
 * length exceeds int32_t, the answer falls back to plain left to right.
 */
#include "platform/fonts/BidiRuns.h"

#include <unicode/ubidi.h>

#include <limits>
#include <memory>
#include <numeric>

namespace vorlith::platform {

namespace {

struct CloseBidi {
    void operator()(UBiDi* bidi) const { ubidi_close(bidi); }
};

}  // namespace

std::vector<std::uint8_t> bidiLevels(std::u16string_view paragraph) {
    std::vector<std::uint8_t> levels(paragraph.size(), 0);
    if (paragraph.empty() || paragraph.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        return levels;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBiDi, CloseBidi> bidi(ubidi_openSized(static_cast<int32_t>(paragraph.size()), 0, &status));
    if (U_FAILURE(status) || !bidi) return levels;
    // ICU keeps a pointer to the text instead of copying it, so the paragraph must stay alive as
    // long as bidi is used.
    ubidi_setPara(bidi.get(), paragraph.data(), static_cast<int32_t>(paragraph.size()), UBIDI_DEFAULT_LTR, nullptr,
                  &status);
    if (U_FAILURE(status)) return levels;
    const UBiDiLevel* found = ubidi_getLevels(bidi.get(), &status);
    if (U_FAILURE(status) || found == nullptr) return levels;
    // The found array belongs to bidi and goes when it is closed, so the levels are copied out.
    for (std::size_t i = 0; i < paragraph.size(); ++i) levels[i] = found[i];
    return levels;
}

bool bidiRightToLeft(std::u16string_view paragraph) {
    if (paragraph.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return false;
    // Text without a strong character is neutral to ICU and so gives false.
    return ubidi_getBaseDirection(paragraph.data(), static_cast<int32_t>(paragraph.size())) == UBIDI_RTL;
}

std::vector<std::size_t> bidiVisualOrder(std::span<const std::uint8_t> runLevels) {
    std::vector<std::size_t> order(runLevels.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (runLevels.empty() || runLevels.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        return order;
    std::vector<UBiDiLevel> levels(runLevels.begin(), runLevels.end());
    std::vector<int32_t> visualToLogical(runLevels.size());
    // Levels 0, 1, 1, 0 give the order 0, 2, 1, 3: the two adjacent right-to-left runs swap places
    // and the outer ones stay.
    ubidi_reorderVisual(levels.data(), static_cast<int32_t>(levels.size()), visualToLogical.data());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<std::size_t>(visualToLogical[k]);
    return order;
}

}  // namespace vorlith::platform
