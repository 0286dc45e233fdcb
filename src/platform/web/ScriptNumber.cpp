#include "platform/web/ScriptNumber.h"

#include <charconv>
#include <cmath>

namespace vorlith::platform {

std::string scriptNumber(double value, int decimals) {
    if (!std::isfinite(value)) value = 0;
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return "0";
    return std::string(buffer, result.ptr);
}

}  // namespace vorlith::platform
