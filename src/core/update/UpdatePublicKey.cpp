#include "core/update/UpdatePublicKey.h"

#include "core/update/UpdateHosts.h"

#ifndef VORLITH_UPDATE_PUBLIC_KEY
#define VORLITH_UPDATE_PUBLIC_KEY ""
#endif

namespace vorlith {

std::string builtUpdatePublicKey() {
    // A test build may sign its releases with a key the test made; a shipped build never reads one.
    return testUpdateSetting("VORLITH_TEST_UPDATE_PUBLIC_KEY").value_or(VORLITH_UPDATE_PUBLIC_KEY);
}

std::optional<std::string> updatePublicKey(std::string_view configured) {
    if (configured.empty()) return std::nullopt;
    return std::string(configured);
}

}  // namespace vorlith
