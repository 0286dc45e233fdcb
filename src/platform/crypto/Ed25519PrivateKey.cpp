/*
 * Creates Ed25519 keys with OpenSSL, exports their public half and signs whole messages.
 * `generate` is the way to a new object; it hands an owned OpenSSL key to the private constructor,
 * and `publicKey` and `sign` then borrow that key without changing it. Each failed OpenSSL call,
 * and each output of an unexpected length, ends in a `CryptoError`, so a caller never receives a
 * partly filled array.
 */
#include "platform/crypto/Ed25519PrivateKey.h"

#include "platform/crypto/CryptoError.h"
#include "platform/crypto/OpenSslKey.h"

namespace vorlith::platform {

namespace {

struct FreeKeyContext {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

}  // namespace

struct Ed25519PrivateKey::Key {
    OpenSslKey handle;
};

Ed25519PrivateKey::Ed25519PrivateKey(std::unique_ptr<Key> key) : key_(std::move(key)) {}
// Destruction and moves are defined here because `unique_ptr` needs the complete `Key` to delete
// it. A move leaves `key_` null, and `publicKey` and `sign` dereference it unchecked.
Ed25519PrivateKey::~Ed25519PrivateKey() = default;
Ed25519PrivateKey::Ed25519PrivateKey(Ed25519PrivateKey&&) noexcept = default;
Ed25519PrivateKey& Ed25519PrivateKey::operator=(Ed25519PrivateKey&&) noexcept = default;

Ed25519PrivateKey Ed25519PrivateKey::generate() {
    std::unique_ptr<EVP_PKEY_CTX, FreeKeyContext> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* generated = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &generated) != 1) {
        throw CryptoError("Ed25519 key generation");
    }
    auto key = std::make_unique<Key>();
    key->handle.reset(generated);
    return Ed25519PrivateKey(std::move(key));
}

Ed25519PrivateKey::PublicKeyBytes Ed25519PrivateKey::publicKey() const {
    PublicKeyBytes bytes{};
    std::size_t length = bytes.size();
    if (EVP_PKEY_get_raw_public_key(key_->handle.get(), bytes.data(), &length) != 1 || length != bytes.size()) {
        throw CryptoError("Ed25519 public key export");
    }
    return bytes;
}

Ed25519PrivateKey::Signature Ed25519PrivateKey::sign(std::span<const std::uint8_t> message) const {
    Signature signature{};
    // Goes in as the room available and comes back as the bytes written, hence the comparison
    // after the call.
    std::size_t length = signature.size();
    OpenSslDigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_->handle.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
        length != signature.size()) {
        throw CryptoError("Ed25519 signing");
    }
    return signature;
}

}  // namespace vorlith::platform
