/*
 * Keeps waiting completions in a map under random keys and takes each one out before calling it,
 * so whichever trigger comes second finds no entry. The time-out and cancellation tasks hold only
 * a weak reference to the state and a key, and so do nothing once the owner is gone.
 */
#include "app/desktop/FrameRequests.h"

namespace vorlith {

FrameRequests::FrameRequests(platform::Scheduler& scheduler) : state_(std::make_shared<State>()) {
    state_->scheduler = &scheduler;
}

FrameRequests::~FrameRequests() { resolveAll(nullptr); }

void FrameRequests::wait(FrameCompletion completion, std::function<void()> start,
                         std::shared_ptr<CancellationToken> cancellation) {
    if (cancellation && cancellation->isCancelled()) {
        completion(nullptr);
        return;
    }
    Uuid key = Uuid::random();
    std::weak_ptr<State> weakState = state_;
    Request request;
    request.completion = std::move(completion);
    request.timeout = state_->scheduler->after(timeout, [weakState, key] {
        // The locked pointer keeps the state alive while the completion runs, even if that
        // completion destroys the FrameRequests.
        if (auto state = weakState.lock()) complete(*state, key, nullptr);
    });
    if (cancellation) {
        platform::Scheduler* scheduler = state_->scheduler;
        // The watch may fire on any thread: it only hands the work to the main thread.
        request.watch = cancellation->watch([scheduler, weakState, key] {
            scheduler->post([weakState, key] {
                if (auto state = weakState.lock()) complete(*state, key, nullptr);
            });
        });
        request.cancellation = std::move(cancellation);
    }
    // The entry must be in the map before `start` runs, or an answer given inside `start` would
    // miss it.
    state_->pending.emplace(key, std::move(request));
    if (start) start();
}

void FrameRequests::resolveAll(const FrameImage& image) {
    std::map<Uuid, Request> taken;
    // Swapping first means completions that call `wait` insert into the emptied map, not into the
    // one being walked.
    taken.swap(state_->pending);
    for (auto& [key, request] : taken) finish(request, image);
}

std::size_t FrameRequests::pendingCount() const { return state_->pending.size(); }

void FrameRequests::complete(State& state, const Uuid& key, const FrameImage& image) {
    auto found = state.pending.find(key);
    if (found == state.pending.end()) return;
    Request request = std::move(found->second);
    state.pending.erase(found);
    finish(request, image);
}

void FrameRequests::finish(Request& request, const FrameImage& image) {
    if (request.cancellation) request.cancellation->unwatch(request.watch);
    request.timeout.cancel();
    auto completion = std::move(request.completion);
    if (completion) completion(image);
}

}  // namespace vorlith
