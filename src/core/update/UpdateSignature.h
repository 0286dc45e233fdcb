#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vorlith {

// The check that a downloaded update archive is the one the release was signed with.
struct UpdateSignature {
    // Whether `signature` (strict padded base64 of 64 bytes) is a valid Ed25519 signature
    // of exactly `data` under `publicKey` (strict padded base64 of the raw 32-byte key).
    // Any malformed text, wrong length or bad signature is false; nothing is thrown.
    static bool isValid(std::span<const std::uint8_t> data, std::string_view signature, std::string_view publicKey);
};

}  // namespace vorlith
