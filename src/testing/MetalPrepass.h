#pragma once

#include <string>
#include <string_view>

namespace vorlith::testing {

// What Metal source text becomes before clang reads it as C++ against the Metal header of
// the tests (testing/metal/metal_stdlib): vector constructors become converting calls (a
// C-style vector cast would reinterpret bits), and literals with an h or no suffix become
// half or float values.
std::string metalPrepass(std::string_view msl);

}  // namespace vorlith::testing
