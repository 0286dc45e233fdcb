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

// Words a shader name may be that GLSL 4.50 for Vulkan keeps for itself: its keywords,
// reserved words, types and built-in functions. Such a name is written with "_we" appended.
const std::set<std::string, std::less<>>& weGLSLReservedWords();

// The name as written into GLSL source.
std::string weGLSLName(std::string_view name);

}  // namespace vorlith
