#pragma once

#include "platform/system/SystemEventSignal.h"

#include <filesystem>
#include <memory>

namespace vorlith::platform {

// Fires when the system's time zone changes: inotify on the folder of /etc/localtime
// (watching the folder sees the link replaced, not only the file it pointed to), read on
// GLib's default main context. Before the handlers run, the C library and ICU re-read the
// zone, so calendars built afterwards use the new one.
class TimeZoneChangeSignal final : public SystemEventSignal {
public:
    // `file` is /etc/localtime except in tests. Throws `SystemSignalError` when its folder
    // cannot be watched.
    explicit TimeZoneChangeSignal(std::filesystem::path file = "/etc/localtime");
    ~TimeZoneChangeSignal() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlith::platform
