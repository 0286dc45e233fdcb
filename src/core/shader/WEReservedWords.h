#pragma once

#include <set>
#include <string>
#include <string_view>

namespace vorlith {

// Words GLSL and HLSL allow as names that Metal keeps for itself. A shader name among
// them is written with "_we" appended; the reflection keeps the declared name.
const std::set<std::string, std::less<>>& weReservedWords();

// The name as written into Metal source.
std::string weMetalName(std::string_view name);

}  // namespace vorlith
