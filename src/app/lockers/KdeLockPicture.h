#pragma once

#include "app/lockers/LockerPicture.h"

#include <filesystem>

namespace vorlith {

// KDE Plasma's lock-screen picture: the greeter's wallpaper in kscreenlockerrc. The file is
// replaced whole (written beside it, then renamed over it, with its permissions), so the
// screen locker never reads half of it; every byte but the picture's stays as it was.
class KdeLockPicture final : public LockerPicture {
public:
    explicit KdeLockPicture(std::filesystem::path file) : file_(std::move(file)) {}

    // kscreenlockerrc in the person's configuration folder ($XDG_CONFIG_HOME, else
    // ~/.config); empty when neither is known.
    static std::filesystem::path standardFile();

    std::optional<std::string> read() override;
    void write(const std::optional<std::string>& uri) override;

private:
    std::filesystem::path file_;
};

}  // namespace vorlith
