#pragma once

#include "platform/base/Error.h"

#include <string>

namespace vorlith::platform {

// An archive that cannot be read or is refused. `what()` is a text for the user in the
// current language: it names the offending entry or the limit that was passed.
class ArchiveError : public Error {
public:
    explicit ArchiveError(const std::string& description) : Error(description) {}
};

}  // namespace vorlith::platform
