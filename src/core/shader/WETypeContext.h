#pragma once

#include "core/shader/WEGType.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorlith {

// What one stage makes visible to the bodies of its functions.
struct WETypeContext {
    struct Field {
        std::string name;
        std::optional<WEGType> type;
    };
    struct Parameter {
        std::optional<WEGType> type;
        bool byReference = false;
    };
    struct Signature {
        std::optional<WEGType> returnType;
        std::vector<Parameter> parameters;
    };

    std::map<std::string, WEGType> globals;
    std::map<std::string, std::vector<Field>> structs;
    std::map<std::string, std::vector<Signature>> functions;
    std::map<std::string, std::int64_t> constants;

    // A type by name: table type, texture kind, structure of this context or void.
    // `arrayCount` absent: no array; present but empty: an array of unknown size.
    [[nodiscard]] std::optional<WEGType> type(
        const std::string& name, std::optional<std::optional<std::int64_t>> arrayCount = std::nullopt) const;
};

}  // namespace vorlith
