#pragma once

#include "platform/base/Error.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace vorlith::platform {

class JsonEncodeError : public Error {
public:
    using Error::Error;
};

struct JsonWriteOptions {
    bool pretty = true;
    // Integral reals keep a fraction ("1.0" rather than "1"), for files whose readers tell
    // a real from an integer by its text.
    bool realsKeepFraction = false;
};

// Writes a tree the way the stores keep their files, so stored files diff cleanly:
// UTF-8; keys of every object sorted; '/' written as "\/"; pretty-printed with two
// spaces of indentation and " : " between key and value (compact when `pretty` is off);
// integers as integers and reals in their shortest round-trip form (through
// std::to_chars, never the C locale). A non-finite real throws `JsonEncodeError`.
// Callers leave empty optionals out of the tree; they are never written as null.
std::string writeJson(const nlohmann::json& tree, JsonWriteOptions options = {});

}  // namespace vorlith::platform
