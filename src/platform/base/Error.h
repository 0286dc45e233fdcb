#pragma once

#include <stdexcept>
#include <string>

namespace vorlith {

// Base of every error that bad input or a failing environment can raise. `what()` is the
// readable description that logs and alerts show. Broken invariants are assertions, not
// errors of this kind.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& description) : std::runtime_error(description) {}
};

}  // namespace vorlith
