#pragma once

#include "app/desktop/CancellationToken.h"
#include "platform/image/RgbaImage.h"
#include "platform/runtime/Scheduler.h"
#include "platform/values/Uuid.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace vorlith {

// A captured frame: shared and never changed after capture.
using FrameImage = std::shared_ptr<const platform::RgbaImage>;
// Called exactly once with the frame, or with nothing when no frame can be had.
using FrameCompletion = std::function<void(FrameImage)>;

// The frame captures one renderer has not answered yet. Each waiter is completed exactly
// once: by `resolveAll`, by its time-out, or by its caller's cancellation, whichever comes
// first. Main thread only (a cancellation may come from any thread and is handed over).
class FrameRequests {
public:
    static constexpr std::chrono::seconds timeout{15};

    explicit FrameRequests(platform::Scheduler& scheduler);
    // Completes what still waits with nothing: nobody is left waiting for a renderer that
    // is gone.
    ~FrameRequests();
    FrameRequests(const FrameRequests&) = delete;
    FrameRequests& operator=(const FrameRequests&) = delete;

    // Registers a request, then runs `start`, which may already resolve it. A caller whose
    // token is cancelled before this call gets nothing at once and `start` is not run.
    void wait(FrameCompletion completion, std::function<void()> start = {},
              std::shared_ptr<CancellationToken> cancellation = nullptr);
    // Completes every request registered now with `image`; requests made while these
    // completions run wait for the next call.
    void resolveAll(const FrameImage& image);

    std::size_t pendingCount() const;

private:
    struct Request {
        FrameCompletion completion;
        platform::Timer timeout;
        std::shared_ptr<CancellationToken> cancellation;
        CancellationToken::Watch watch = 0;
    };
    struct State {
        platform::Scheduler* scheduler;
        std::map<Uuid, Request> pending;
    };
    // Removes the request and completes it when it was still there.
    static void complete(State& state, const Uuid& key, const FrameImage& image);
    static void finish(Request& request, const FrameImage& image);

    std::shared_ptr<State> state_;
};

}  // namespace vorlith
