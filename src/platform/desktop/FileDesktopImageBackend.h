#pragma once

#include "platform/desktop/DesktopImageBackend.h"
#include "platform/desktop/ScreenCheck.h"

#include <functional>
#include <memory>

namespace vorlith::platform {

// The desktop of the simulated system: every display's picture and options on every Space
// kept in one JSON file, read afresh on every call so that the simulated agent, a test or a
// second process sees what was set, and a process killed after a set leaves the picture in
// place, as a real desktop would.
//
//   {"spaces": {"<space>": {"<display id>": {"url": "/…", "options": {"<key>": {"unsigned": 3}}}}}}
//
// An option's value is one of {"unsigned": n}, {"real": x}, {"truth": b},
// {"color": [r, g, b, a]} or {"text": "…"}, so every kind comes back as it went in.
class FileDesktopImageBackend final : public DesktopImageBackend {
public:
    // Far beyond any desktop's pictures; a larger file is refused rather than read.
    static constexpr std::uintmax_t largestFile = 4 * 1024 * 1024;

    struct Setup {
        std::filesystem::path file;
        ScreenCheck hasScreen{};
        // The Space whose pictures are read and set ("" when the system names none).
        std::function<std::string()> currentSpace{};
    };

    explicit FileDesktopImageBackend(Setup setup);

    // The file under a simulated system root, and the file the simulated system names its
    // current Space in.
    static std::filesystem::path standardFile(const std::filesystem::path& systemRoot);
    static std::filesystem::path currentSpaceFile(const std::filesystem::path& systemRoot);

    std::optional<std::filesystem::path> desktopImageURL(const DesktopDisplay& display) override;
    DesktopImageOptions desktopImageOptions(const DesktopDisplay& display) override;
    // Also throws `DesktopImageError` when the picture is not a regular file or the
    // desktop's file cannot be read or written; a file that does not decode is left as it is.
    void setDesktopImageURL(const std::filesystem::path& url, const DesktopDisplay& display,
                            const DesktopImageOptions& options) override;

private:
    bool screenExists(const DesktopDisplay& display) const;
    std::string space() const;

    Setup setup_;
};

}  // namespace vorlith::platform
