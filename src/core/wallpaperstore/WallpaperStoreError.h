#pragma once

#include "platform/base/Error.h"

#include <string>

namespace vorlith {

// The error of all work on the system wallpaper store. Each case has a fixed English
// description; the lock-screen selection maps them to texts of its own.
class WallpaperStoreError : public Error {
public:
    enum class Kind { malformed, verification, changed, originalUnreadable };

    static WallpaperStoreError malformed(const std::string& text);
    static WallpaperStoreError verification(const std::string& text);
    static WallpaperStoreError changed();
    static WallpaperStoreError originalUnreadable();

    Kind kind() const { return kind_; }
    // The payload of `malformed` and `verification`; empty for the other cases.
    const std::string& text() const { return text_; }

private:
    WallpaperStoreError(Kind kind, std::string text, const std::string& description);

    Kind kind_;
    std::string text_;
};

}  // namespace vorlith
