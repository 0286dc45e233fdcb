/*
 * Derives a stable display id from EDID data: a name-based version 5 UUID, the SHA-1 of a fixed
 * namespace followed by the base block. Equal base blocks give equal ids.
 */
#include "platform/values/EdidIdentity.h"

#include "platform/values/Uuid.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <vector>

namespace vorlith::platform {
namespace {

// Our own namespace for display names, so these ids never collide with other v5 ids.
constexpr std::array<std::uint8_t, 16> displayNamespace = {0x6B, 0x1C, 0x53, 0x0E, 0x9A, 0x47, 0x4D, 0x2F,
                                                           0xB0, 0x3D, 0x71, 0xE8, 0x24, 0xC5, 0x96, 0x0A};
constexpr std::array<std::uint8_t, 8> edidHeader = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t baseBlockSize = 128;

}  // namespace

std::optional<std::string> displayUuidFromEdid(std::span<const std::uint8_t> edid) {
    // The size is checked first, so the header comparison and the copy below stay within the data.
    if (edid.size() < baseBlockSize || !std::equal(edidHeader.begin(), edidHeader.end(), edid.begin()))
        return std::nullopt;
    std::vector<std::uint8_t> name(displayNamespace.begin(), displayNamespace.end());
    // Extension blocks are left out and can't alter the id.
    name.insert(name.end(), edid.begin(), edid.begin() + baseBlockSize);
    std::array<std::uint8_t, SHA_DIGEST_LENGTH> digest{};
    SHA1(name.data(), name.size(), digest.data());
    Uuid::Bytes bytes{};
    // SHA-1 yields 20 bytes, of which the first 16 are kept.
    std::copy_n(digest.begin(), bytes.size(), bytes.begin());
    // The version goes into the high four bits, so 0xAB becomes 0x5B; the variant takes the top
    // two bits of byte 8, so 0xFF becomes 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x50);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Uuid(bytes).toString();
}

}  // namespace vorlith::platform
