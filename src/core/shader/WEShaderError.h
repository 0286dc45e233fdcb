#pragma once

#include "platform/base/Error.h"

#include <string>

namespace vorlith {

// The translator's one error: the message is the whole diagnostic. No position travels
// with it because messages name the source, directive or stage themselves.
class WEShaderError : public Error {
public:
    explicit WEShaderError(const std::string& message) : Error(message), message_(message) {}

    [[nodiscard]] const std::string& message() const { return message_; }

    friend bool operator==(const WEShaderError& left, const WEShaderError& right) {
        return left.message_ == right.message_;
    }

private:
    std::string message_;
};

}  // namespace vorlith
