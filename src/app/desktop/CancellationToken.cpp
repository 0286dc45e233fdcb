/*
 * Keeps callbacks under a lock but runs them outside it, so a watcher may call back into the token
 * without deadlock.
 */
#include "app/desktop/CancellationToken.h"

#include <algorithm>

namespace vorlith {

void CancellationToken::cancel() {
    std::vector<std::pair<Watch, std::function<void()>>> watchers;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
        // Once the list is taken, `unwatch` finds nothing to remove, so a watcher may still run
        // after its key was dropped.
        watchers.swap(watchers_);
    }
    for (auto& [key, watcher] : watchers) watcher();
}

bool CancellationToken::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

CancellationToken::Watch CancellationToken::watch(std::function<void()> watcher) {
    Watch key = 0;
    {
        std::lock_guard lock(mutex_);
        key = nextKey_++;
        if (!cancelled_) {
            watchers_.emplace_back(key, std::move(watcher));
            return key;
        }
    }
    watcher();
    return key;
}

void CancellationToken::unwatch(Watch key) {
    std::lock_guard lock(mutex_);
    std::erase_if(watchers_, [key](const auto& entry) { return entry.first == key; });
}

}  // namespace vorlith
