#pragma once

#include <filesystem>

namespace vorlith::platform {

// The user's home folder: an absolute HOME, else the user database's entry (a service
// started without a login environment has no HOME), else "/".
std::filesystem::path homeFolder();

}  // namespace vorlith::platform
