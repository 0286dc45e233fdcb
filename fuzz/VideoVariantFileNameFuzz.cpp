// Feeds arbitrary names, as a variants folder may hold them, to the copy-name reader. What it
// accepts is exactly the name the variant writes.
#include "core/import/VideoVariant.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlith;
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const auto variant = VideoVariant::fromFileName(name);
    if (variant && variant->fileName() != name) std::abort();
    return 0;
}
