#pragma once

#include "platform/windowing/ScreenSpace.h"

#include <functional>

namespace vorlith::platform {

// The pointer over our own desktop windows where they receive it themselves: on Wayland a
// background-layer surface gets the pointer directly wherever nothing covers it, and nothing
// else of the compositor's pointer can be seen. The desktop windows report here; listeners
// hear it on the main thread. Main thread only.
namespace DesktopPointer {

struct Listener {
    std::function<void(ScreenPoint)> moved;
    std::function<void(bool down, ScreenPoint)> button;
};

// Returns a number to stop listening with.
int listen(Listener listener);
void stopListening(int number);

void reportEntered();
void reportLeft();
void reportMoved(ScreenPoint point);
void reportButton(bool down, ScreenPoint point);

// Whether the pointer is over one of our desktop windows now.
bool isOverDesktop();

}  // namespace DesktopPointer

}  // namespace vorlith::platform
