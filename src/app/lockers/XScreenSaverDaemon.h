#pragma once

#include "core/lockers/XScreenSaverTransaction.h"

#include <chrono>
#include <filesystem>
#include <optional>

namespace vorlith {

// The person's running XScreenSaver, reached through its own `xscreensaver-command`.
class XScreenSaverDaemon {
public:
    static constexpr std::chrono::seconds commandLimit{10};

    XScreenSaverDaemon(std::filesystem::path commandProgram, std::filesystem::path settingsFile);

    // `xscreensaver-command` on PATH; none where XScreenSaver is not installed.
    static std::optional<std::filesystem::path> findCommand();

    // Whether the daemon runs for the session's display (DISPLAY): it announces itself with
    // `_SCREENSAVER_VERSION` on a window of its own among the root window's children, which
    // goes with its process, however that ends.
    static bool runsOnDisplay();

    // Has the daemon read its settings file again (it does on every activity report, which
    // restarts its idle count and nothing else while the screen is not blanked); false when
    // no daemon runs on this display. Blocks; throws `WallpaperStoreError::verification`
    // when the command does not end in time.
    bool reload() const;

    // The transaction's confirmation: the daemon reloads, and the file read back must hold
    // exactly what was written (XScreenSaver never rewrites it; its settings window does,
    // and a save of theirs in between means the edit did not hold).
    XScreenSaverTransaction::Confirm confirmation() const;

private:
    std::filesystem::path commandProgram_;
    std::filesystem::path settingsFile_;
};

}  // namespace vorlith
