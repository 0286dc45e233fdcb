#pragma once

#include <functional>

namespace vorlith::testing {

// Runs the default GLib main context until `done` holds, for answers another process (a
// D-Bus daemon) sends back; gives up after ten seconds, so a lost message fails the test
// instead of hanging it. Returns `done()`.
bool runMainContextUntil(const std::function<bool()>& done);

}  // namespace vorlith::testing
