/*
 * Keeps one set of window ids for the process. Id 0 is never stored or found, and an id added
 * twice is gone after one remove.
 */
#include "platform/windowing/OwnWindows.h"

#include <unordered_set>

namespace vorlith::platform::OwnWindows {
namespace {
std::unordered_set<std::uint64_t>& windows() {
    static std::unordered_set<std::uint64_t> set;
    return set;
}
}  // namespace

void add(std::uint64_t windowID) {
    if (windowID != 0) windows().insert(windowID);
}
void remove(std::uint64_t windowID) { windows().erase(windowID); }
bool contains(std::uint64_t windowID) { return windowID != 0 && windows().count(windowID) > 0; }

}  // namespace vorlith::platform::OwnWindows
