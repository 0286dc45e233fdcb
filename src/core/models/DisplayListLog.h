#pragma once

#include "core/models/DisplayInfo.h"
#include "platform/log/Logger.h"

#include <optional>
#include <string>
#include <vector>

namespace vorlith {

// Says in the log which displays a reading found and under which ids, so that a person
// can tell which id in the settings is which monitor: the first reading, every reading
// that differs from the one before, and the reading after one that held a stand-in id,
// which says what that id settled on.
class DisplayListLog {
public:
    explicit DisplayListLog(platform::Logger log) : log_(std::move(log)) {}

    void record(const std::vector<DisplayInfo>& displays);

    // `"DELL U2720Q" 2560x1440 at 0,0, primary: <id>`, one display after another.
    static std::string describe(const std::vector<DisplayInfo>& displays);

private:
    platform::Logger log_;
    std::optional<std::vector<DisplayInfo>> last_;
};

}  // namespace vorlith
