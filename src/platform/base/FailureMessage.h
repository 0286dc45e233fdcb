#pragma once

#include <exception>
#include <string>

namespace vorlith {

// The message of a caught exception, for logs, alerts and reasons: the exception's own text,
// or "unknown error" for one that is no std::exception.
std::string failureMessage(const std::exception_ptr& error);

}  // namespace vorlith
