#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vorlith::platform::gpu::vulkan {

// How many loop iterations one shader invocation may run, all its loops together. No
// program of an item needs nearly as many; one whose loops never end stops there.
inline constexpr std::uint32_t loopIterationLimit = 16384;

// The module with every loop bounded: each pass through a loop header counts against the
// invocation's `limit`, and a loop whose count is spent leaves for its merge block, as a
// break would. A device on the CPU has no watchdog to end a draw that never finishes (and a
// GPU's resets the whole device), so loops are bounded before a program reaches the driver.
// Code the compiler left out behind a loop without a way out ends the invocation there: a
// fragment is dropped, other functions return.
// Throws LibraryError for a module that is malformed or whose loops have a shape this pass
// does not bound.
std::vector<std::uint32_t> boundLoops(std::span<const std::uint32_t> spirv, std::uint32_t limit = loopIterationLimit);

}  // namespace vorlith::platform::gpu::vulkan
