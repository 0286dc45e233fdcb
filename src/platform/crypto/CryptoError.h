#pragma once

#include "platform/base/Error.h"

#include <string>

namespace vorlith::platform {

// OpenSSL could not do what was asked of it (out of memory, a missing algorithm). Bad
// input never raises this: a bad key or signature is an answer, not an error.
class CryptoError : public Error {
public:
    explicit CryptoError(const std::string& operation) : Error("cryptography failed: " + operation) {}
};

}  // namespace vorlith::platform
