// Feeds arbitrary text to the strict base64 decoder: each byte string has exactly one
// accepted text, so whatever decodes must encode back to the very same text, and the
// encoding of any bytes must decode back to them.
#include "platform/crypto/Base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlith::platform;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto decoded = decodeBase64(text)) {
        if (encodeBase64(*decoded) != text) std::abort();
    }
    const std::string encoded = encodeBase64(std::span<const std::uint8_t>(data, size));
    const auto back = decodeBase64(encoded);
    if (!back || !std::equal(back->begin(), back->end(), data, data + size)) std::abort();
    return 0;
}
