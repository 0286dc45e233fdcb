#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// The agent's private payload classes that the extension relies on, and which of them a
// given agent side knows.
namespace PrivateTypes {

using ClassLookup = std::function<bool(std::string_view className)>;

// The five classes without which the extension cannot serve, in order.
const std::vector<std::string>& requiredClassNames();
// The required classes `known` does not know, in order.
std::vector<std::string> missingRequiredClasses(const ClassLookup& known);
// The payload classes `known` knows, in order; the others are left out silently.
std::vector<std::string> payloadClasses(const ClassLookup& known);
// Every payload class this build's link protocol carries.
bool linkKnows(std::string_view className);

}  // namespace PrivateTypes

}  // namespace vorlith
