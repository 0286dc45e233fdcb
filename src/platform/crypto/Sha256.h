#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace vorlith::platform {

// SHA-256 over bytes fed in any number of pieces, so a large file can be digested in
// chunks without holding it whole.
class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    // Throws `CryptoError` when OpenSSL cannot set up the digest.
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::span<const std::uint8_t> bytes);
    // Ends this digest; `update` and `finish` may not be called afterwards.
    Digest finish();

    static Digest digest(std::span<const std::uint8_t> bytes);
    // Lower-case hexadecimal, the form digests take in text.
    static std::string hex(const Digest& digest);

private:
    struct Context;
    std::unique_ptr<Context> context_;
    bool finished_ = false;
};

}  // namespace vorlith::platform
