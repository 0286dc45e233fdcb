#pragma once

#include "core/live/LiveSceneTrials.h"
#include "core/models/WallpaperItem.h"
#include "platform/base/Observed.h"
#include "platform/log/Logger.h"
#include "platform/values/Uuid.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// The crash guard of live scenes. It keeps the record of the scenes on trial in
// "live-scenes.json", written whenever the set on trial changes, so that a process that
// dies while a scene plays leaves that scene on disk. The next launch of the same build
// suspects it, and a suspected scene shows its still until the user retries it. Holding ⌥
// at launch holds every scene for that run. Main thread only.
class LiveSceneGuard {
public:
    // What keeps a scene still apart from settings and assets: the guard's suspicion, or
    // ⌥ held at launch.
    enum class Hold { suspected, optionKey };

    // The keyboard modifier flags in the platform's bit layout; only the Option key
    // (`kOptionKeyMask`) matters here.
    using ModifierFlags = std::uint64_t;
    static constexpr ModifierFlags kOptionKeyMask = 0x80000;

    struct Dependencies {
        // Where the record lives ("live-scenes.json" in the data folder).
        std::filesystem::path recordFile;
        // The build the record is compared with.
        std::string build;
        // The scenes ⌥ holds in this run; the guard is its only writer.
        Observed<std::set<Uuid>>& held;
        // Reads the keyboard modifier flags now; none reads as no key held.
        std::function<ModifierFlags()> readModifierFlags = {};
        // Whether a hold means anything for the item now: a scene item while scenes play
        // live and the assets are ready. None: always.
        std::function<bool(const WallpaperItem&)> holdsApply = {};
        // Tells the user about the scenes the last run died on; the texts are translated.
        std::function<void(std::string_view title, std::string_view message)> showAlert = {};
        platform::Logger log;
    };

    explicit LiveSceneGuard(Dependencies dependencies);
    LiveSceneGuard(const LiveSceneGuard&) = delete;
    LiveSceneGuard& operator=(const LiveSceneGuard&) = delete;

    // Reads the record, once per guard: the scenes the last run of this build left on
    // trial become suspects. The record is written back when that changed it.
    void launch();
    // Holds every scene of `items` when ⌥ is down, tells the user once about the scenes the
    // last run died on, named in the order of `items`, and logs those whose run it ended.
    void start(const std::vector<WallpaperItem>& items);

    // A renderer's trial of a scene starts or ends; the record is written at once when the
    // set on trial changes.
    void trialStarted(const Uuid& itemID);
    void trialEnded(const Uuid& itemID);
    // A scene's live run was ended because its process crashed, stopped answering or
    // overran its bounds: the next launch holds it as one that ended the application. The
    // record is written at once.
    void runEnded(const Uuid& itemID);
    // The last step of an orderly quit, once every renderer has stopped: nothing stays on
    // trial; suspicion and ended runs stay. A quit that never gets here (it hangs, or the
    // process is killed on the way) leaves the scenes on trial, to be suspected next time.
    void endTrialsForQuit();

    std::optional<Hold> hold(const WallpaperItem& item) const;
    // The suspected scenes of `items`, in their order; whether ⌥ holds any of them; and
    // whether a retry has anything to release among them.
    std::vector<WallpaperItem> suspects(const std::vector<WallpaperItem>& items) const;
    bool holdsForOptionKey(const std::vector<WallpaperItem>& items) const;
    bool canRetry(const std::vector<WallpaperItem>& items) const;
    // Clears the item's suspicion and its ⌥ hold, or, with none, every scene's.
    void retry(const std::optional<Uuid>& itemID);
    // Forgets an item gone from the library.
    void forget(const Uuid& itemID);

    // The record as kept now (mirrors the file, with the renderer counts of this run).
    const LiveSceneTrials& trials() const { return trials_; }

private:
    void save() const;

    std::filesystem::path recordFile_;
    std::string build_;
    Observed<std::set<Uuid>>& held_;
    std::function<ModifierFlags()> readModifierFlags_;
    std::function<bool(const WallpaperItem&)> holdsApply_;
    std::function<void(std::string_view, std::string_view)> showAlert_;
    platform::Logger log_;

    LiveSceneTrials trials_;
    // The scenes this launch made suspects; told once by `start()`.
    std::set<Uuid> newSuspects_;
    std::set<Uuid> endedSuspects_;
    bool launched_ = false;
};

}  // namespace vorlith
