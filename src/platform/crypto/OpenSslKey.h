#pragma once

// Owning handle for OpenSSL keys, shared by the Ed25519 key types' implementations.

#include <openssl/evp.h>

#include <memory>

namespace vorlith::platform {

struct FreeOpenSslKey {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using OpenSslKey = std::unique_ptr<EVP_PKEY, FreeOpenSslKey>;

struct FreeOpenSslDigestContext {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using OpenSslDigestContext = std::unique_ptr<EVP_MD_CTX, FreeOpenSslDigestContext>;

}  // namespace vorlith::platform
