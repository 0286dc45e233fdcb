// The generated code of the protocols our own Wayland client speaks. Each header comes first:
// its extern declarations give the interface tables defined by the code external linkage,
// as C would.
#include <wayland-client-protocol.h>

#include "ext-idle-notify-v1-client.h"
#include "plasma-virtual-desktop-client.h"
#include "plasma-window-management-client.h"
#include "viewporter-client.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"
#include "xdg-output-unstable-v1-client.h"

extern "C" {
#include "ext-idle-notify-v1-code.inc"
#include "plasma-virtual-desktop-code.inc"
#include "plasma-window-management-code.inc"
#include "viewporter-code.inc"
#include "wlr-foreign-toplevel-management-unstable-v1-code.inc"
#include "xdg-output-unstable-v1-code.inc"
}
