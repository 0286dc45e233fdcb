#include "core/update/UpdateHosts.h"

#include <cstdlib>

// The build passes these as compile definitions; a build that does not configure
// self-update gets empty hosts, which refuse every address.
#ifndef VORLITH_UPDATE_HOST
#define VORLITH_UPDATE_HOST ""
#endif
#ifndef VORLITH_CODE_HOST
#define VORLITH_CODE_HOST ""
#endif
#ifndef VORLITH_CODE_ACCOUNT
#define VORLITH_CODE_ACCOUNT ""
#endif

namespace vorlith {

std::optional<std::string> testUpdateSetting([[maybe_unused]] const char* name) {
#ifdef VORLITH_TEST_UPDATE_ENDPOINT
    const char* value = std::getenv(name);
    if (value && value[0] != '\0') return std::string(value);
#endif
    return std::nullopt;
}

UpdateHosts UpdateHosts::standard() {
    // A test build may point self-update at a server of the test's own; nothing else is then asked.
    if (auto host = testUpdateSetting("VORLITH_TEST_UPDATE_HOST"))
        return UpdateHosts{.updateHost = std::move(*host), .codeHost = "", .codeAccount = ""};
    return UpdateHosts{
        .updateHost = VORLITH_UPDATE_HOST, .codeHost = VORLITH_CODE_HOST, .codeAccount = VORLITH_CODE_ACCOUNT};
}

std::string updateCertificateAuthorities() {
    return testUpdateSetting("VORLITH_TEST_UPDATE_CERTIFICATES").value_or(std::string());
}

}  // namespace vorlith
