#pragma once

#include <filesystem>
#include <optional>

namespace vorlith {

// The system root of the simulated system wallpaper store and agent, from the environment
// variable VORLITH_SIMULATED_SYSTEM (an absolute path); none on a plain desktop, which
// keeps no such store.
std::optional<std::filesystem::path> simulatedSystemRoot();

}  // namespace vorlith
