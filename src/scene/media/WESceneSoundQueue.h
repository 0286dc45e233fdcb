#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vorlith {

// The serial queue the scene sound player keeps all its state on, with the one repeating
// timer it feeds its voices from.
class WESceneSoundQueue {
public:
    using Duration = std::chrono::milliseconds;

    // A repeating timer; destroying it stops it, and once destroyed on the queue its
    // handler does not run again.
    class Repeat {
    public:
        virtual ~Repeat() = default;
    };

    virtual ~WESceneSoundQueue() = default;
    // Runs `work` on the queue after the work posted before it.
    virtual void post(std::function<void()> work) = 0;
    // Runs `work` on the queue and waits for it; never from the queue itself.
    virtual void sync(std::function<void()> work) = 0;
    // Calls `tick` on the queue every `interval`, first after one interval, each up to
    // `leeway` late.
    virtual std::unique_ptr<Repeat> repeat(Duration interval, Duration leeway, std::function<void()> tick) = 0;
};

// The queue on a thread of its own. Destruction runs the work already posted, then joins.
class WESceneSoundThread final : public WESceneSoundQueue {
public:
    WESceneSoundThread();
    ~WESceneSoundThread() override;
    WESceneSoundThread(const WESceneSoundThread&) = delete;
    WESceneSoundThread& operator=(const WESceneSoundThread&) = delete;

    void post(std::function<void()> work) override;
    void sync(std::function<void()> work) override;
    std::unique_ptr<Repeat> repeat(Duration interval, Duration leeway, std::function<void()> tick) override;

private:
    struct Timer;
    class Handle;
    void run();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    std::shared_ptr<Timer> timer_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace vorlith
