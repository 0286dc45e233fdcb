#include "app/model/LiveSceneGuard.h"

#include "platform/files/AtomicFile.h"
#include "platform/i18n/Localization.h"

#include <algorithm>
#include <exception>

namespace vorlith {

namespace {

// Writes the record atomically and durably; a failure is logged and otherwise ignored:
// the record in memory keeps the change, and the next successful write catches up.
void write(const LiveSceneTrials& trials, const std::filesystem::path& file, const platform::Logger& log) {
    try {
        platform::writeFileAtomically(file, trials.encode());
    } catch (const std::exception& error) {
        log.error("Could not save {}: {}", file.filename().string(), error.what());
    }
}

}  // namespace

LiveSceneGuard::LiveSceneGuard(Dependencies dependencies)
    : recordFile_(std::move(dependencies.recordFile)),
      build_(std::move(dependencies.build)),
      held_(dependencies.held),
      readModifierFlags_(std::move(dependencies.readModifierFlags)),
      holdsApply_(std::move(dependencies.holdsApply)),
      showAlert_(std::move(dependencies.showAlert)),
      log_(std::move(dependencies.log)),
      trials_{build_, {}, {}, {}, {}} {}

void LiveSceneGuard::launch() {
    // The launch turns whatever is on trial into suspects; run twice, it would suspect the
    // scenes this run has on trial itself.
    if (launched_) return;
    launched_ = true;
    std::optional<LiveSceneTrials> stored;
    try {
        stored = LiveSceneTrials::load(recordFile_);
    } catch (const LiveSceneTrialsError& error) {
        // The damaged file stays until the first change of the record replaces it.
        log_.error("Could not read {}: {}", recordFile_.filename().string(), error.what());
    }
    auto launched = LiveSceneTrials::launch(stored, build_);
    LiveSceneTrials unchanged;
    unchanged.build = build_;
    // A clean start of the same build writes nothing.
    if (launched.trials != stored.value_or(unchanged)) write(launched.trials, recordFile_, log_);
    trials_ = std::move(launched.trials);
    newSuspects_ = std::move(launched.newSuspects);
    endedSuspects_ = std::move(launched.endedSuspects);
}

void LiveSceneGuard::start(const std::vector<WallpaperItem>& items) {
    const ModifierFlags flags = readModifierFlags_ ? readModifierFlags_() : 0;
    if ((flags & kOptionKeyMask) != 0) {
        std::set<Uuid> held;
        for (const auto& item : items) {
            if (item.staticScene == true) held.insert(item.id);
        }
        held_.set(held);
        log_.notice("Opened with Alt held: {} scenes show their stills", held.size());
    }

    std::vector<WallpaperItem> suspects;
    std::size_t ended = 0;
    for (const auto& item : items) {
        if (hold(item) != Hold::suspected) continue;
        if (newSuspects_.contains(item.id)) suspects.push_back(item);
        if (endedSuspects_.contains(item.id)) ++ended;
    }
    newSuspects_.clear();
    endedSuspects_.clear();
    // The application went on after those; only their cards say why they are still.
    if (ended > 0)
        log_.notice("The last run ended the live play of {} scenes whose process failed; they show their stills",
                    ended);
    if (suspects.empty()) return;

    log_.notice("The last run ended while {} scenes were on trial; they show their stills", suspects.size());
    if (!showAlert_) return;
    const auto& first = suspects.front().name;
    const auto message =
        suspects.size() == 1
            ? tr("上次动态播放“%@”时 Vorlith 意外退出了。为免再次退出，先显示它的静止画面。想再试一次，可以在 Vorlith "
                 "菜单（托盘图标的菜单，或 Vorlith 窗口）里选「再试一次动态播放」。",
                 first)
            : tr("上次动态播放“%@”等 %lld 个场景时 Vorlith 意外退出了。为免再次退出，先显示它们的静止画面。想再试一次，"
                 "可以在 Vorlith 菜单（托盘图标的菜单，或 Vorlith 窗口）里选「再试一次动态播放」。",
                 first, static_cast<long long>(suspects.size()));
    showAlert_("已改为显示静止画面", message);
}

void LiveSceneGuard::trialStarted(const Uuid& itemID) {
    // Written at once, so the scene is on disk as on trial before its engine is built. A new
    // run is what counts from now on: one that was ended before is judged by this one.
    const bool wasEnded = trials_.ended.erase(itemID) > 0;
    if (trials_.start(itemID) || wasEnded) save();
}

void LiveSceneGuard::trialEnded(const Uuid& itemID) {
    if (trials_.end(itemID)) save();
}

void LiveSceneGuard::runEnded(const Uuid& itemID) {
    if (trials_.runEnded(itemID)) save();
}

void LiveSceneGuard::endTrialsForQuit() {
    const bool wasTrying = !trials_.trying.empty();
    trials_.trying.clear();
    trials_.renderers.clear();
    if (wasTrying) save();
}

std::optional<LiveSceneGuard::Hold> LiveSceneGuard::hold(const WallpaperItem& item) const {
    if (holdsApply_ && !holdsApply_(item)) return std::nullopt;
    if (trials_.suspected.contains(item.id)) return Hold::suspected;
    if (held_->contains(item.id)) return Hold::optionKey;
    return std::nullopt;
}

std::vector<WallpaperItem> LiveSceneGuard::suspects(const std::vector<WallpaperItem>& items) const {
    std::vector<WallpaperItem> result;
    for (const auto& item : items) {
        if (hold(item) == Hold::suspected) result.push_back(item);
    }
    return result;
}

bool LiveSceneGuard::holdsForOptionKey(const std::vector<WallpaperItem>& items) const {
    return std::any_of(items.begin(), items.end(), [this](const WallpaperItem& item) {
        return held_->contains(item.id) && hold(item).has_value();
    });
}

bool LiveSceneGuard::canRetry(const std::vector<WallpaperItem>& items) const {
    return std::any_of(items.begin(), items.end(),
                       [this](const WallpaperItem& item) { return hold(item).has_value(); });
}

void LiveSceneGuard::retry(const std::optional<Uuid>& itemID) {
    if (trials_.clearSuspicion(itemID)) save();
    if (!itemID) {
        held_.set({});
        return;
    }
    auto held = held_.get();
    held.erase(*itemID);
    held_.set(std::move(held));
}

void LiveSceneGuard::forget(const Uuid& itemID) {
    const bool wasEnded = trials_.ended.erase(itemID) > 0;
    if (trials_.clearSuspicion(itemID) || wasEnded) save();
    if (!held_->contains(itemID)) return;
    auto held = held_.get();
    held.erase(itemID);
    held_.set(std::move(held));
}

void LiveSceneGuard::save() const { write(trials_, recordFile_, log_); }

}  // namespace vorlith
