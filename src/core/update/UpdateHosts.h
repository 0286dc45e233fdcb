#pragma once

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
    // empty accepts nothing.
    static UpdateHosts standard();

    friend bool operator==(const UpdateHosts&, const UpdateHosts&) = default;
};

}  // namespace vorlith
