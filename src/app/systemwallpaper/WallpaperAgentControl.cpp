/*
 * Puts an agent restart between writing the store and accepting the write. Both confirmation
 * routes go through restartAndRead and differ in what they compare: confirmWritten asks the
 * transaction whether the written content still holds, while confirm looks only at the nodes the
 * write changed. Either one fails by throwing, and in commit that error passes out through the
 * transaction's write.
 */
#include "app/systemwallpaper/WallpaperAgentControl.h"

#include "core/wallpaperstore/PlistValue.h"
#include "core/wallpaperstore/WallpaperStoreError.h"
#include "platform/files/AtomicFile.h"

#include <thread>

namespace vorlith {

AgentWaits AgentWaits::real() {
    return {[](platform::Duration duration) { std::this_thread::sleep_for(duration); },
            [] { return platform::SystemClock::shared().continuousNow(); }};
}

WallpaperAgentControl::WallpaperAgentControl(std::shared_ptr<const StoreTransaction> transaction,
                                             std::shared_ptr<WallpaperAgent> agent, AgentWaits waits)
    : transaction_(std::move(transaction)), agent_(std::move(agent)), waits_(std::move(waits)) {}

void WallpaperAgentControl::commit(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> replacing,
                                   const std::string& reason) const {
    (void)transaction_->write(bytes, replacing, reason,
                              [this](std::span<const std::uint8_t> written, std::span<const std::uint8_t> replaced) {
                                  confirmWritten(written, replaced);
                              });
}

std::vector<std::uint8_t> WallpaperAgentControl::restartAndRead() const {
    agent_->restart();
    // restart() returns as soon as a new agent process runs, so this wait gives that process time
    // to touch the store before it is read.
    waits_.sleep(settleTime);
    return platform::readFile(transaction_->store());
}

void WallpaperAgentControl::confirmWritten(std::span<const std::uint8_t> written,
                                           std::span<const std::uint8_t> replaced) const {
    const auto current = restartAndRead();
    if (!StoreTransaction::holds(written, replaced, current))
        throw WallpaperStoreError::verification("WallpaperAgent didn't keep what was written");
}

StoreTransaction::Confirm WallpaperAgentControl::confirm(const WallpaperIndex::Selection& selection) const {
    // The step may outlive this object; it holds copies of what it uses.
    return [control = *this, selection](std::span<const std::uint8_t> written, std::span<const std::uint8_t> replaced) {
        const auto bytes = control.restartAndRead();
        const PlistDictionary current = PlistValue::dictionary(bytes);
        const PlistDictionary before = PlistValue::dictionary(replaced);
        const PlistDictionary after = PlistValue::dictionary(written);
        // The paths come from comparing the store before and after the write, but the nodes are
        // looked up in the store as the agent left it. An agent edit elsewhere therefore passes,
        // and a write that changed nothing yields no paths and passes after the restart alone.
        for (const auto& path : WallpaperIndex::changedPaths(before, after)) {
            if (!WallpaperIndex::shows(selection, WallpaperIndex::node(path, current)))
                throw WallpaperStoreError::verification("WallpaperAgent didn't keep Vorlith as the wallpaper");
        }
    };
}

}  // namespace vorlith
