#include "core/update/UpdatePublicKey.h"

#ifndef VORLITH_UPDATE_PUBLIC_KEY
#define VORLITH_UPDATE_PUBLIC_KEY ""
#endif

namespace vorlith {

std::string_view builtUpdatePublicKey() { return VORLITH_UPDATE_PUBLIC_KEY; }

std::optional<std::string> updatePublicKey(std::string_view configured) {
    if (configured.empty()) return std::nullopt;
    return std::string(configured);
}

}  // namespace vorlith
