#pragma once

#include <string_view>

namespace vorlith {

// How the scripts open an application bundle once the application has quit: the
// bundle's launcher is started through setsid with "-f", which forks it into a session
// of its own and returns at once, as the system's "open" does for an application.
inline constexpr std::string_view kOpenProgram = "/usr/bin/setsid";
// The launcher's place inside a bundle. The scripts' constant texts spell it out; this
// is the same path for the code that builds bundles and for tests.
inline constexpr std::string_view kBundleLauncher = "Contents/MacOS/Vorlith";

}  // namespace vorlith
