#pragma once

#include <functional>
#include <string>

namespace vorlith::testing {

// The description of the `Error` that `action` throws, or "(no error)" when it throws
// nothing; an exception of another type escapes and fails the test.
template <typename Error>
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return error.what();
    }
    return "(no error)";
}

}  // namespace vorlith::testing
