#include "platform/crypto/Sha256.h"

#include "platform/crypto/CryptoError.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cassert>
#include <string>

namespace vorlith::platform {

namespace {

// OpenSSL frees its global state from an exit handler by default, while worker threads
// (shader builds, store writes) may still be digesting: they would read freed tables. Told
// before its first use, it leaves its state to the end of the process instead.
[[maybe_unused]] const bool cryptoStartedWithoutExitCleanUp = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

}  // namespace

struct Sha256::Context {
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> handle;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    context_->handle.reset(EVP_MD_CTX_new());
    if (!context_->handle || EVP_DigestInit_ex(context_->handle.get(), EVP_sha256(), nullptr) != 1) {
        throw CryptoError("SHA-256 setup");
    }
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    assert(context_ && !finished_);
    if (bytes.empty()) return;
    if (EVP_DigestUpdate(context_->handle.get(), bytes.data(), bytes.size()) != 1) throw CryptoError("SHA-256 update");
}

Sha256::Digest Sha256::finish() {
    assert(context_ && !finished_);
    finished_ = true;
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->handle.get(), digest.data(), &length) != 1 || length != digest.size()) {
        throw CryptoError("SHA-256 finish");
    }
    return digest;
}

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
