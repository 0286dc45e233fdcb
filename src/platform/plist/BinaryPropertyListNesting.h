#pragma once

#include <cstdint>
#include <span>

namespace vorlith::platform {

// How deep the object graph of a binary property list goes (a lone scalar is 1), walked
// from the trailer without building anything. libplist's binary reader recurses once per
// level with no limit of its own, so the depth is checked before the bytes reach it.
// Throws `PropertyListError` when the trailer, the offset table or a container's
// references do not fit in the bytes, when references form a cycle, when the depth
// exceeds `maxDepth`, or when a dictionary key holds a NUL character (libplist asserts on
// one).
int binaryPropertyListDepth(std::span<const std::uint8_t> bytes, int maxDepth);

}  // namespace vorlith::platform
