#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace vorlith {

// The cancellation request of one running import entry. Cancellation is cooperative: the
// work checks `isCancelled` at its own points, and may register handlers (to stop a child
// process, say) that run at once when cancellation is requested. Main thread only.
class ImportTask {
public:
    void cancel() {
        if (cancelled_) return;
        cancelled_ = true;
        auto handlers = std::move(handlers_);
        handlers_.clear();
        for (auto& handler : handlers) handler();
    }
    bool isCancelled() const { return cancelled_; }
    // Runs `handler` when cancellation is requested, or at once when it already was.
    void onCancel(std::function<void()> handler) {
        if (cancelled_) {
            handler();
        } else {
            handlers_.push_back(std::move(handler));
        }
    }

private:
    bool cancelled_ = false;
    std::vector<std::function<void()>> handlers_;
};

}  // namespace vorlith
