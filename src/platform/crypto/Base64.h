#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith::platform {

// Standard base64 (RFC 4648 alphabet with "+" and "/"), always padded with "=".
std::string encodeBase64(std::span<const std::uint8_t> bytes);

// Strict decoding: the length is a multiple of four, every character is of the alphabet,
// "=" appears only as the last one or two characters, and the bits that padding leaves
// over are zero, so each byte string has exactly one accepted text. White space and line
// breaks anywhere are refused rather than skipped. Anything else gives none. (OpenSSL's
// EVP_DecodeBlock trims white space and reports padded lengths, hence our own.)
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);

}  // namespace vorlith::platform
