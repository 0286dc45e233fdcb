#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vorlith {

// How a caller gives up waiting for an answer. `cancel` may be called from any thread;
// watchers run on that thread, once, so they should only hand work to the main thread.
class CancellationToken {
public:
    using Watch = std::uint64_t;

    void cancel();
    bool isCancelled() const;
    // Runs `watcher` when the token is cancelled (at once when it already is). Returns a key
    // for `unwatch`.
    Watch watch(std::function<void()> watcher);
    void unwatch(Watch key);

private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    Watch nextKey_ = 1;
    std::vector<std::pair<Watch, std::function<void()>>> watchers_;
};

}  // namespace vorlith
