#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace vorlith::platform {

class JsonValue;

// Reads a document whose root is an array one element at a time: each element is parsed
// into a tree of its own, handed to `visit` (as `$[index]`) and let go before the next one
// is parsed, so a large store never holds the tree of all its entries at once. `count` is
// called first with the number of elements a scan of the bytes finds. Throws `JsonError`
// as `JsonDocument::parse` does, and for a root that is not an array; what `visit` throws
// passes through.
void forEachJsonElement(std::span<const std::uint8_t> bytes, const std::function<void(std::size_t)>& count,
                        const std::function<void(const JsonValue&)>& visit);

}  // namespace vorlith::platform
