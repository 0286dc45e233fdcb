/*
 * Turns a stored exception into text by rethrowing it and catching it by type.
 */
#include "platform/base/FailureMessage.h"

namespace vorlith {

std::string failureMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace vorlith
