#pragma once

#include <chrono>
#include <functional>

namespace vorlith::testing {

// Runs the default GLib main context until `done` holds, for answers another process (a
// D-Bus daemon) sends back; gives up after ten seconds, so a lost message fails the test
// instead of hanging it (or after `limit`, for slower work). Returns `done()`.
bool runMainContextUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10));

}  // namespace vorlith::testing
