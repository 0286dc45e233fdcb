#include "platform/crypto/Ed25519PublicKey.h"

#include "platform/crypto/OpenSslKey.h"

#include <openssl/err.h>

namespace vorlith::platform {

struct Ed25519PublicKey::Key {
    OpenSslKey handle;
};

Ed25519PublicKey::Ed25519PublicKey(std::unique_ptr<Key> key) : key_(std::move(key)) {}
Ed25519PublicKey::~Ed25519PublicKey() = default;
Ed25519PublicKey::Ed25519PublicKey(Ed25519PublicKey&&) noexcept = default;
Ed25519PublicKey& Ed25519PublicKey::operator=(Ed25519PublicKey&&) noexcept = default;

std::optional<Ed25519PublicKey> Ed25519PublicKey::fromRaw(std::span<const std::uint8_t> raw) {
    if (raw.size() != kKeySize) return std::nullopt;
    OpenSslKey handle(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
    if (!handle) {
        // A refused key is an answer; leave no error behind for the next OpenSSL user.
        ERR_clear_error();
        return std::nullopt;
    }
    auto key = std::make_unique<Key>();
    key->handle = std::move(handle);
    return Ed25519PublicKey(std::move(key));
}

bool Ed25519PublicKey::isValidSignature(std::span<const std::uint8_t> signature,
                                        std::span<const std::uint8_t> message) const {
    if (!key_ || signature.size() != kSignatureSize) return false;
    OpenSslDigestContext context(EVP_MD_CTX_new());
    // Ed25519 hashes internally, so no digest is named and the message goes in whole.
    const bool valid =
        context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key_->handle.get()) == 1 &&
        EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
    ERR_clear_error();
    return valid;
}

}  // namespace vorlith::platform
