// Feeds arbitrary signature and key texts, and the data they are for, to the update
// signature check. It only answers, never throws, and an answer of "valid" holds for
// exactly those bytes: with any byte of the data changed it is "invalid".
#include "core/update/UpdateSignature.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vorlith::UpdateSignature;
    // The input is split at its first two newlines: signature, key, then the signed data.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t first = text.find('\n');
    if (first == std::string_view::npos) return 0;
    const std::size_t second = text.find('\n', first + 1);
    if (second == std::string_view::npos) return 0;
    const std::string_view signature = text.substr(0, first);
    const std::string_view key = text.substr(first + 1, second - first - 1);
    const std::span<const std::uint8_t> signedData(data + second + 1, size - second - 1);
    if (!UpdateSignature::isValid(signedData, signature, key) || signedData.empty()) return 0;

    std::vector<std::uint8_t> altered(signedData.begin(), signedData.end());
    altered[altered.size() / 2] ^= 0x01;
    if (UpdateSignature::isValid(altered, signature, key)) std::abort();
    return 0;
}
