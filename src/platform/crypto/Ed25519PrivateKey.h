#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace vorlith::platform {

// An Ed25519 signing key. The application never signs; release tooling and tests do,
// and they need the same key handling as the checking side.
class Ed25519PrivateKey {
public:
    using PublicKeyBytes = std::array<std::uint8_t, 32>;
    using Signature = std::array<std::uint8_t, 64>;

    // A fresh key from OpenSSL's random source. Throws `CryptoError` when key generation
    // fails.
    static Ed25519PrivateKey generate();

    ~Ed25519PrivateKey();
    Ed25519PrivateKey(Ed25519PrivateKey&&) noexcept;
    Ed25519PrivateKey& operator=(Ed25519PrivateKey&&) noexcept;

    PublicKeyBytes publicKey() const;
    Signature sign(std::span<const std::uint8_t> message) const;

private:
    struct Key;
    explicit Ed25519PrivateKey(std::unique_ptr<Key> key);
    std::unique_ptr<Key> key_;
};

}  // namespace vorlith::platform
