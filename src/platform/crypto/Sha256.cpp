#include "platform/crypto/Sha256.h"

#include "platform/crypto/CryptoError.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cassert>
#include <string>

namespace vorlith::platform {

namespace {

// OpenSSL frees its global state from an exit handler by default, while worker threads
// (shader builds, store writes) may still be digesting: they would read freed tables. Told
// before its first use, it leaves its state to the end of the process instead.
[[maybe_unused]] const bool cryptoStartedWithoutExitCleanUp = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

}  // namespace

// OpenSSL's own SHA-256 rather than the digest fetched through EVP: fetching loads and
// initialises OpenSSL's default provider, some 2 MiB that stay resident in a process whose
// only use of OpenSSL is naming its files by digest. The functions are deprecated in favour
// of EVP but compute the same digest.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

struct Sha256::Context {
    SHA256_CTX state;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    if (SHA256_Init(&context_->state) != 1) throw CryptoError("SHA-256 setup");
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    assert(context_ && !finished_);
    if (bytes.empty()) return;
    if (SHA256_Update(&context_->state, bytes.data(), bytes.size()) != 1) throw CryptoError("SHA-256 update");
}

Sha256::Digest Sha256::finish() {
    assert(context_ && !finished_);
    finished_ = true;
    Digest digest{};
    static_assert(std::tuple_size_v<Digest> == SHA256_DIGEST_LENGTH);
    if (SHA256_Final(digest.data(), &context_->state) != 1) throw CryptoError("SHA-256 finish");
    return digest;
}

#pragma GCC diagnostic pop

Sha256::Digest Sha256::digest(std::span<const std::uint8_t> bytes) {
    Sha256 sha;
    sha.update(bytes);
    return sha.finish();
}

std::string Sha256::hex(const Digest& digest) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

}  // namespace vorlith::platform
