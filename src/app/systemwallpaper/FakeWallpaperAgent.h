#pragma once

#include "app/systemwallpaper/WallpaperAgent.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>

namespace vorlith::testing {

// An agent in the test's process. `restart` refuses with the given text while `refusal`
// is set, and otherwise runs `onRestart`, where a test plays what the new agent does to
// the store (keep it, put nodes back, die meanwhile). Restarts are counted either way.
class FakeWallpaperAgent final : public WallpaperAgent {
public:
    void restart() override {
        ++restarts;
        if (refusal) throw NotRestarted(*refusal);
        if (onRestart) onRestart();
    }

    std::optional<std::string> refusal;
    std::function<void()> onRestart;
    std::atomic<int> restarts{0};
};

}  // namespace vorlith::testing
