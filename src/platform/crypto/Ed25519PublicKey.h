#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace vorlith::platform {

// An Ed25519 public key in its raw 32-byte form, used to check signatures.
class Ed25519PublicKey {
public:
    static constexpr std::size_t kKeySize = 32;
    static constexpr std::size_t kSignatureSize = 64;

    // None unless `raw` is exactly 32 bytes that OpenSSL takes as a key.
    static std::optional<Ed25519PublicKey> fromRaw(std::span<const std::uint8_t> raw);

    ~Ed25519PublicKey();
    Ed25519PublicKey(Ed25519PublicKey&&) noexcept;
    Ed25519PublicKey& operator=(Ed25519PublicKey&&) noexcept;

    // Whether `signature` (64 bytes) is a valid signature of exactly `message`. Any
    // failure, a wrongly sized signature included, is false; nothing is thrown.
    bool isValidSignature(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message) const;

private:
    struct Key;
    explicit Ed25519PublicKey(std::unique_ptr<Key> key);
    std::unique_ptr<Key> key_;
};

}  // namespace vorlith::platform
