#pragma once

#include <functional>
#include <memory>

namespace vorlith::platform {

// Follows GDK's monitors: added, removed, or changed in place, size or scale. What one change
// of the compositor's layout sets off together is reported once, from the main loop. Watching
// ends when the last copy of the token is released; the handler may release it. GTK must be
// initialised. What the screen observer is on Wayland, where GDK follows the outputs itself.
std::shared_ptr<void> observeGtkMonitorChanges(std::function<void()> changed);

}  // namespace vorlith::platform
