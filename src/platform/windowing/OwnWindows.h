#pragma once

#include <cstdint>

namespace vorlith::platform {

// The X windows this process shows that take the mouse (press catchers). The raw pointer
// stream also reports presses on them; those presses already reach us through the
// windows themselves, so the stream skips them. Main thread only.
namespace OwnWindows {
void add(std::uint64_t windowID);
void remove(std::uint64_t windowID);
bool contains(std::uint64_t windowID);
}  // namespace OwnWindows

}  // namespace vorlith::platform
