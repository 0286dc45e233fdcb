#pragma once

// Scene package bytes for benchmarks: the little-endian fields of the PKGV layout.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vorlith::bench {

inline void appendI32(std::vector<std::uint8_t>& bytes, std::int32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i)));
}

inline void appendSized(std::vector<std::uint8_t>& bytes, const std::string& text) {
    appendI32(bytes, static_cast<std::int32_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
}

// A package of these files: magic, entry count, one row per file (path, offset, length),
// then the files' bytes in row order.
inline std::vector<std::uint8_t> packageBytes(const std::map<std::string, std::string>& files) {
    std::vector<std::uint8_t> bytes;
    appendSized(bytes, "PKGV0019");
    appendI32(bytes, static_cast<std::int32_t>(files.size()));
    std::int32_t offset = 0;
    for (const auto& [path, content] : files) {
        appendSized(bytes, path);
        appendI32(bytes, offset);
        appendI32(bytes, static_cast<std::int32_t>(content.size()));
        offset += static_cast<std::int32_t>(content.size());
    }
    for (const auto& [path, content] : files) bytes.insert(bytes.end(), content.begin(), content.end());
    return bytes;
}

}  // namespace vorlith::bench
