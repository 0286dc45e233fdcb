/*
 * Plays no video: it keeps a player's state in plain fields and computes its item time from the
 * scheduler's host clock. Calls and script methods change that state at once, but the observations
 * they cause are posted, so a test must run the scheduler before it sees them. Seek and preroll
 * callbacks wait in one slot each until a completion call takes them out and posts them. The
 * factory gives ownership of each player to its caller, keeps a raw pointer for the test, and
 * drops that pointer when the player is destroyed. File questions are only stored with their
 * callbacks; nothing here answers them.
 */
#pragma once

#include "platform/media/LoopingPlayer.h"
#include "platform/runtime/Scheduler.h"

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace vorlith::platform::testing {

// A player the test drives: it becomes ready, fails and loops when told, and completes
// seeks and prerolls either at once (through the scheduler, like the real one) or when the
// test says. Its timebase is a line through an anchor, folded into the duration, on the
// scheduler's host clock. Observations arrive through the scheduler, never from inside a call.
class FakeLoopingPlayer final : public LoopingPlayer {
public:
    explicit FakeLoopingPlayer(Scheduler& scheduler)
        : scheduler_(scheduler), layer_(std::make_shared<Layer>()), alive_(std::make_shared<bool>(true)) {}
    // Clearing the flag first turns tasks still queued in the scheduler into no-ops. Seek and
    // preroll callbacks that have not run by now are dropped without being called.
    ~FakeLoopingPlayer() override {
        *alive_ = false;
        if (onDestroyed) onDestroyed(this);
    }

    const std::shared_ptr<Layer>& layer() const override { return layer_; }
    // Resets item time and loop count but leaves playing and volume as they were. With readyAtOnce
    // the status reads ready before this returns, while its notification still comes later.
    void startLooping(const std::filesystem::path& path) override {
        file = path;
        ++loopersMade;
        hasItem_ = true;
        itemStatus_ = looperStatus_ = PlaybackStatus::unknown;
        itemError_.clear();
        looperError_.clear();
        loopCount_ = 0;
        anchorItem_ = 0;
        anchorHost_ = now();
        if (readyAtOnce) becomeReady();
    }
    void stopLooping() override {
        hasItem_ = false;
        loopingStopped = true;
        playing = false;
        // As the real player: what waited on the item ends unfinished.
        completeSeek(false);
        completePreroll(false);
    }
    bool hasItem() const override { return hasItem_; }
    PlaybackStatus itemStatus() const override { return hasItem_ ? itemStatus_ : PlaybackStatus::unknown; }
    PlaybackStatus looperStatus() const override { return looperStatus_; }
    std::string itemError() const override { return itemError_; }
    std::string looperError() const override { return looperError_; }
    std::int64_t loopCount() const override { return loopCount_; }
    bool nextLoopReady() const override { return nextLoopIsReady; }

    void play() override {
        if (playing) return;
        // Must come before the flag changes, because itemTime reads the rate from it. Paused at 3
        // s for 5 s, the anchor stays at 3; with the flag set first it would become 8.
        reanchor();
        playing = true;
        ++plays;
    }
    void pause() override {
        if (!playing) return;
        // Fixes the time played so far while the rate is still 1; afterwards that stretch would
        // count as nothing.
        reanchor();
        playing = false;
        ++pauses;
    }
    void setVolume(float value) override { volume = value; }
    void setMuted(bool value) override { muted = value; }
    bool setSoundEnabled(bool enabled) override {
        if (!hasSound) return false;
        soundEnabled = enabled;
        return true;
    }

    std::optional<double> duration() const override {
        if (!hasItem_ || itemStatus_ != PlaybackStatus::readyToPlay) return std::nullopt;
        return length;
    }
    double rate() const override { return hasItem_ && playing ? 1.0 : 0.0; }
    std::optional<double> itemTime(HostInstant at) const override {
        if (!hasItem_ || itemStatus_ != PlaybackStatus::readyToPlay) return std::nullopt;
        // Paused, the rate is 0 and the anchor's item time holds still. Playing from 9 s with a
        // length of 10, three seconds later gives 12, which folds to 2. Folding does not touch the
        // loop count; the test advances that itself.
        const double time = anchorItem_ + rate() * seconds(at - anchorHost_);
        // Before a start set by playAt the time is negative and stays unfolded: two seconds ahead
        // of a start at item time 0 it reads -2. A length of 0 must not reach fmod.
        if (time < 0 || !(length > 0)) return time;
        return std::fmod(time, length);
    }

    void seek(double target, std::function<void(bool)> done) override {
        seeks.push_back(target);
        // The timebase moves only when the posted completion runs with true, and is anchored at
        // that moment. Until then itemTime follows the old line, and an unfinished seek leaves it
        // unchanged.
        pendingSeek_ = [this, target, done = std::move(done)](bool finished) {
            if (finished) {
                anchorItem_ = target;
                anchorHost_ = now();
            }
            done(finished);
        };
        if (seeksFinishAtOnce) completeSeek(true);
    }
    void preroll(std::function<void(bool)> done) override {
        ++prerolls;
        pendingPreroll_ = std::move(done);
        if (prerollsFinishAtOnce) completePreroll(true);
    }
    void playAt(HostInstant at) override {
        // Takes the current item time first, then pins it to the given instant, so that time is
        // reached exactly then. This start is recorded in scheduledStarts and does not add to
        // plays.
        reanchor();
        scheduledStarts.push_back(at);
        anchorHost_ = at;
        playing = true;
    }
    bool isReadyForDisplay() const override { return readyForDisplay; }

    // Script.
    void becomeReady() {
        itemStatus_ = looperStatus_ = PlaybackStatus::readyToPlay;
        notify(&LoopingPlayer::onItemStatusChange);
    }
    void failItem(std::string error) {
        itemStatus_ = PlaybackStatus::failed;
        itemError_ = std::move(error);
        notify(&LoopingPlayer::onItemStatusChange);
    }
    void failLooper(std::string error) {
        looperStatus_ = PlaybackStatus::failed;
        looperError_ = std::move(error);
        notify(&LoopingPlayer::onLooperStatusChange);
    }
    // Each notification carries its own pair of counts. Going from 0 to 1 to 2 before the
    // scheduler runs reports 0 to 1, then 1 to 2, though loopCount already reads 2 at the first.
    void setLoopCount(std::int64_t count) {
        const std::int64_t previous = loopCount_;
        loopCount_ = count;
        scheduler_.post([this, alive = alive_, previous, count] {
            if (*alive && onLoopCountChange) onLoopCountChange(previous, count);
        });
    }
    void loop() { setLoopCount(loopCount_ + 1); }
    void completeSeek(bool finished) { complete(pendingSeek_, finished); }
    void completePreroll(bool finished) { complete(pendingPreroll_, finished); }
    // Places the timebase: item time `time` now.
    void setItemTime(double time) {
        anchorItem_ = time;
        anchorHost_ = now();
    }

    std::filesystem::path file;
    bool readyAtOnce = false;
    bool seeksFinishAtOnce = true;
    bool prerollsFinishAtOnce = true;
    bool nextLoopIsReady = true;
    bool readyForDisplay = true;
    bool hasSound = true;
    bool soundEnabled = true;
    double length = 10;
    bool playing = false;
    bool loopingStopped = false;
    float volume = 1;
    bool muted = false;
    int plays = 0;
    int pauses = 0;
    int prerolls = 0;
    int loopersMade = 0;
    std::vector<double> seeks;
    std::vector<HostInstant> scheduledStarts;
    std::function<void(FakeLoopingPlayer*)> onDestroyed;

private:
    static double seconds(Duration duration) { return std::chrono::duration<double>(duration).count(); }
    HostInstant now() const { return scheduler_.clock().hostNow(); }
    void reanchor() {
        const HostInstant at = now();
        // Without a ready item there is no time to read, so the item anchor keeps its value and
        // only the host side moves.
        if (const auto time = itemTime(at)) anchorItem_ = *time;
        anchorHost_ = at;
    }
    void complete(std::function<void(bool)>& waiting, bool finished) {
        // Emptying the slot first means a callback is posted at most once, and a new seek or
        // preroll started before it runs has the slot to itself. With nothing waiting this does
        // nothing.
        auto pending = std::exchange(waiting, nullptr);
        if (!pending) return;
        scheduler_.post([alive = alive_, pending, finished] {
            if (*alive) pending(finished);
        });
    }
    // Takes a pointer to the member rather than a copy of the callback, so the observer called is
    // the one set when the task runs.
    void notify(std::function<void()> LoopingPlayer::*observation) {
        scheduler_.post([this, alive = alive_, observation] {
            if (*alive && this->*observation) (this->*observation)();
        });
    }

    Scheduler& scheduler_;
    std::shared_ptr<Layer> layer_;
    // Shared with every posted task, which checks it before touching the player, since the task
    // may outlive it.
    std::shared_ptr<bool> alive_;
    bool hasItem_ = false;
    PlaybackStatus itemStatus_ = PlaybackStatus::unknown;
    PlaybackStatus looperStatus_ = PlaybackStatus::unknown;
    std::string itemError_;
    std::string looperError_;
    std::int64_t loopCount_ = 0;
    double anchorItem_ = 0;
    HostInstant anchorHost_{};
    std::function<void(bool)> pendingSeek_;
    std::function<void(bool)> pendingPreroll_;
};

// Makes fake players and keeps a list of those alive; file questions wait for the test.
class FakeVideoPlayers final : public VideoPlayers {
public:
    explicit FakeVideoPlayers(Scheduler& scheduler) : scheduler_(scheduler) {}

    std::unique_ptr<LoopingPlayer> makePlayer() override {
        auto player = std::make_unique<FakeLoopingPlayer>(scheduler_);
        player->readyAtOnce = playersReadyAtOnce;
        player->length = length;
        // The hook captures the factory, so the factory must outlive the players it made.
        player->onDestroyed = [this](FakeLoopingPlayer* gone) { std::erase(players, gone); };
        players.push_back(player.get());
        ++made;
        return player;
    }
    void loadTrackSize(const std::filesystem::path& file,
                       std::function<void(std::optional<VideoTrackSize>)> done) override {
        (void)file;
        // The file is not kept, so size requests can be told apart only by their order.
        sizeRequests.push_back(std::move(done));
    }
    void loadDuration(const std::filesystem::path& file, std::function<void(double)> done) override {
        durationRequests.emplace_back(file, std::move(done));
    }
    void imageAt(const std::filesystem::path& file, double seconds,
                 std::function<void(std::optional<RgbaImage>)> done) override {
        imageRequests.push_back(ImageRequest{file, seconds, std::move(done)});
    }

    struct ImageRequest {
        std::filesystem::path file;
        double seconds;
        std::function<void(std::optional<RgbaImage>)> done;
    };

    bool playersReadyAtOnce = true;
    double length = 10;
    // Counts players ever made, whereas the list below shrinks as they are destroyed.
    int made = 0;
    std::vector<FakeLoopingPlayer*> players;
    std::vector<std::function<void(std::optional<VideoTrackSize>)>> sizeRequests;
    std::vector<std::pair<std::filesystem::path, std::function<void(double)>>> durationRequests;
    std::vector<ImageRequest> imageRequests;

private:
    Scheduler& scheduler_;
};

}  // namespace vorlith::platform::testing
