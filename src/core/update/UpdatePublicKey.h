#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorlith {

// The base64 Ed25519 key that update archives must be signed with, as the build supplies
// it (VORLITH_UPDATE_PUBLIC_KEY). It is never written into the code: a build without it
// has an empty value and cannot update itself. A build configured with
// VORLITH_TEST_UPDATE_ENDPOINT (test builds only) takes VORLITH_TEST_UPDATE_PUBLIC_KEY
// from the environment when that is set.
std::string builtUpdatePublicKey();

// The key the installer is given: none when `configured` is empty, so "no key" has one
// form whatever the build wrote.
std::optional<std::string> updatePublicKey(std::string_view configured = builtUpdatePublicKey());

}  // namespace vorlith
