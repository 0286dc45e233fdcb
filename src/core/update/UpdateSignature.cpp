/*
 * Decodes the signature and the key from base64, builds an Ed25519 key from the raw bytes and
 * verifies the data with it, returning false at the first step that fails.
 */
#include "core/update/UpdateSignature.h"

#include "platform/crypto/Base64.h"
#include "platform/crypto/Ed25519PublicKey.h"

namespace vorlith {

bool UpdateSignature::isValid(std::span<const std::uint8_t> data, std::string_view signature,
                              std::string_view publicKey) {
    const auto signatureBytes = platform::decodeBase64(signature);
    if (!signatureBytes) return false;
    const auto keyBytes = platform::decodeBase64(publicKey);
    if (!keyBytes) return false;
    const auto key = platform::Ed25519PublicKey::fromRaw(*keyBytes);
    return key && key->isValidSignature(*signatureBytes, data);
}

}  // namespace vorlith
