#pragma once

// The Unicode bidirectional algorithm (UAX #9) over one paragraph, as a text line needs it:
// the embedding level of every code unit, and the order in which runs of given levels are
// shown from left to right. Shaping stays with the caller, one run of a single level at a
// time; odd levels read right to left.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vorlith::platform {

// The level of each UTF-16 code unit of `paragraph`. The paragraph's direction follows its
// first strong character (left to right when it has none), as a text line of the platform
// lays out a string of natural direction. Malformed text still gets one level per unit.
std::vector<std::uint8_t> bidiLevels(std::u16string_view paragraph);

// Whether a paragraph reads right to left: its first strong character is of a right-to-left
// script.
bool bidiRightToLeft(std::u16string_view paragraph);

// The visual order of consecutive runs with these levels (rule L2): the indexes of the runs
// from left to right.
std::vector<std::size_t> bidiVisualOrder(std::span<const std::uint8_t> runLevels);

}  // namespace vorlith::platform
