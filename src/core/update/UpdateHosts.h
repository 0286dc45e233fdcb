#pragma once

#include <optional>
#include <string>

namespace vorlith {

// The hosts that may serve update manifests, release pages and archives. They are
// settings of the deployment, fixed when the application is built.
struct UpdateHosts {
    // Accepted exactly; its subdomains are not.
    std::string updateHost;
    // Accepted exactly and with any subdomain (release assets move between its hosts).
    std::string codeHost;
    // The account on the code host whose "Vorlith" repository publishes the releases.
    std::string codeAccount = {};

    // The build's values (VORLITH_UPDATE_HOST, VORLITH_CODE_HOST, VORLITH_CODE_ACCOUNT). A host the build left
    // empty accepts nothing. A build configured with VORLITH_TEST_UPDATE_ENDPOINT (test builds only) takes
    // the update host from VORLITH_TEST_UPDATE_HOST when that is set, and then has no code host.
    static UpdateHosts standard();

    friend bool operator==(const UpdateHosts&, const UpdateHosts&) = default;
};

// The certificate authorities (a PEM file) that update connections trust; empty for the
// system's. Only a build configured with VORLITH_TEST_UPDATE_ENDPOINT names a file of its own,
// from VORLITH_TEST_UPDATE_CERTIFICATES.
std::string updateCertificateAuthorities();

// The value of the environment variable `name` in a build configured with
// VORLITH_TEST_UPDATE_ENDPOINT, when set and not empty; none in every other build.
std::optional<std::string> testUpdateSetting(const char* name);

}  // namespace vorlith
