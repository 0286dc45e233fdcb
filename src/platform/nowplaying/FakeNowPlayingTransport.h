/*
 * Lets a test script what media players answer and fire change announcements by hand, so code
 * above these interfaces runs without a bus. A test fills in a player's record through the
 * subscript operator; a query then takes the mutex, counts itself and returns or throws what the
 * record holds. The signals class takes no lock and runs its handlers inside announce, on the
 * calling thread.
 */
#pragma once

#include "platform/nowplaying/NowPlayingTransport.h"

#include <map>
#include <mutex>
#include <variant>

namespace vorlith::platform {

// Players as a test scripts them: each answer is a value or the failure to throw, and every
// query is counted. Like the real transport, it throws `gone` for a player not running.
class FakeNowPlayingTransport final : public NowPlayingTransport {
public:
    template <typename Value>
    using Answer = std::variant<Value, NowPlayingFailure>;

    // pid starts empty, so state, track and artwork throw gone until a test sets one.
    struct Player {
        std::optional<std::int32_t> pid;
        Answer<NowPlayingState> state = NowPlayingState{};
        Answer<NowPlayingTrack> track = NowPlayingTrack{};
        Answer<NowPlayingArtwork> artwork = NowPlayingArtwork::none();
        std::int32_t permission = nowPlayingPermitted;
        int stateReads = 0;
        int trackReads = 0;
        int artworkReads = 0;
        int permissionChecks = 0;
        // Stays empty until the first permission check, so a test can tell never asked from asked
        // with false.
        std::optional<bool> lastAsk;
    };

    // Creates the record on first use. Map nodes do not move, so the reference stays valid when
    // other players are added.
    Player& operator[](NowPlayingPlayer player) {
        std::lock_guard lock(mutex_);
        return players_[player];
    }

    NowPlayingState state(NowPlayingPlayer player, std::int32_t pid) override {
        return answer(player, pid, &Player::state, &Player::stateReads);
    }
    NowPlayingTrack track(NowPlayingPlayer player, std::int32_t pid) override {
        return answer(player, pid, &Player::track, &Player::trackReads);
    }
    NowPlayingArtwork artwork(NowPlayingPlayer player, std::int32_t pid) override {
        return answer(player, pid, &Player::artwork, &Player::artworkReads);
    }
    std::int32_t permission(NowPlayingPlayer player, bool ask) override {
        std::lock_guard lock(mutex_);
        auto& record = players_[player];
        ++record.permissionChecks;
        record.lastAsk = ask;
        return record.permission;
    }
    std::optional<std::int32_t> runningPID(const std::string& bundleID) override {
        std::lock_guard lock(mutex_);
        const auto player = nowPlayingPlayerFromString(bundleID);
        return player ? players_[*player].pid : std::nullopt;
    }

private:
    template <typename Value>
    Value answer(NowPlayingPlayer player, std::int32_t pid, Answer<Value> Player::*field, int Player::*count) {
        std::lock_guard lock(mutex_);
        auto& record = players_[player];
        // Counted before the checks below, so a query that throws still shows up in the counters.
        ++(record.*count);
        // An empty pid differs from any number, so one comparison covers a player that is not
        // running and one that runs under another pid.
        if (record.pid != pid) throw NowPlayingFailure::gone();
        const auto& scripted = record.*field;
        if (const auto* failure = std::get_if<NowPlayingFailure>(&scripted)) throw *failure;
        return std::get<Value>(scripted);
    }

    std::mutex mutex_;
    std::map<NowPlayingPlayer, Player> players_;
};

// Announcements a test sends by hand.
class FakeNowPlayingSignals final : public NowPlayingSignals {
public:
    std::shared_ptr<void> observe(std::function<void()> handler) override {
        auto shared = std::make_shared<std::function<void()>>(std::move(handler));
        // Only a weak reference is kept, so dropping the returned pointer ends the subscription.
        handlers_.push_back(shared);
        return shared;
    }
    // Calls every handler whose subscription still exists.
    void announce() {
        for (auto& weak : handlers_)
            if (auto handler = weak.lock()) (*handler)();
    }
    int observers() const {
        int count = 0;
        for (const auto& weak : handlers_)
            if (!weak.expired()) ++count;
        return count;
    }

private:
    std::vector<std::weak_ptr<std::function<void()>>> handlers_;
};

}  // namespace vorlith::platform
