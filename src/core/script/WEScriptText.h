#pragma once

// Scripts hold text as UTF-16, as JavaScript strings do; the rest of the system as UTF-8.

#include <string>
#include <string_view>

namespace vorlith {

// Ill-formed UTF-8 and lone surrogates each become U+FFFD.
std::u16string scriptUtf16(std::string_view text);
std::string scriptUtf8(std::u16string_view units);

}  // namespace vorlith
