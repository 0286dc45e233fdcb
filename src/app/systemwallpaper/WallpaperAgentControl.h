#pragma once

#include "app/systemwallpaper/WallpaperAgent.h"
#include "core/wallpaperstore/StoreTransaction.h"
#include "core/wallpaperstore/WallpaperIndex.h"

#include <chrono>
#include <memory>
#include <span>
#include <string>

namespace vorlith {

// The store transaction bundled with the wallpaper agent: every edit it commits is
// confirmed by restarting the agent, letting it settle, reading the store back and
// checking that the agent kept the edit. What a failed confirmation does to the store is
// the transaction's business. Copyable; its steps block the calling thread.
class WallpaperAgentControl {
public:
    static constexpr platform::Duration settleTime = std::chrono::milliseconds(2500);

    WallpaperAgentControl(std::shared_ptr<const StoreTransaction> transaction, std::shared_ptr<WallpaperAgent> agent,
                          AgentWaits waits = AgentWaits::real());

    const StoreTransaction& transaction() const { return *transaction_; }
    WallpaperAgent& agent() const { return *agent_; }

    // The transaction's write with `confirmWritten` as its confirmation. Throws whatever
    // the write throws, the confirmation's errors included.
    void commit(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> replacing,
                const std::string& reason) const;

    // Restarts the agent, waits, and checks that what was written still holds over what it
    // replaced. Throws `WallpaperAgent::NotRestarted`, the file layer's read error or
    // `WallpaperStoreError::verification`.
    void confirmWritten(std::span<const std::uint8_t> written, std::span<const std::uint8_t> replaced) const;

    // A step that restarts and waits the same way, then checks that every node the write
    // changed still shows `selection`; only the written changes are checked.
    StoreTransaction::Confirm confirm(const WallpaperIndex::Selection& selection) const;

private:
    std::vector<std::uint8_t> restartAndRead() const;

    std::shared_ptr<const StoreTransaction> transaction_;
    std::shared_ptr<WallpaperAgent> agent_;
    AgentWaits waits_;
};

}  // namespace vorlith
