#pragma once

#include "core/scene/WESceneDifference.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

// What a report of a Wallpaper Engine scene's problem says about the scene and this
// computer, and the new-issue link that carries it to the project's issue tracker. The
// user reads and sends the form in the browser; nothing is sent from here, and no file
// or path of the user's is in it.
struct SceneIssueReport {
    std::string sceneName;
    std::optional<std::string> workshopID;
    // "动态", or "静态（…）" with why it shows its still; already localised.
    std::string playback;
    // "已就绪", "未设置", "无效" or "只复制了一部分"; already localised.
    std::string assets;
    // What this renderer is known not to reproduce in the scene, already localised.
    std::vector<std::string> differences;
    std::string version;
    // Possibly empty.
    std::string build;
    // The operating system, as `macOSVersion()` gives it.
    std::string macOS;
    // The processor, as `chipName()` gives it.
    std::string chip;

    friend bool operator==(const SceneIssueReport&, const SceneIssueReport&) = default;

    // The new-issue form of the project's repository, and the Workshop page of an item.
    static constexpr const char* kNewIssueAddress = "https://github.com/vorlith/Vorlith/issues/new";
    static constexpr const char* kWorkshopPageAddress = "https://steamcommunity.com/sharedfiles/filedetails/?id=";
    // The link never gets longer than this many bytes: longer ones fail in browsers and
    // on the code host.
    static constexpr std::size_t kMaximumLinkLength = 8000;
    // Scene names longer than this are cut in the title and the body.
    static constexpr std::size_t kMaximumNameLength = 120;

    // The system's name and version from os-release ("PRETTY_NAME", else "NAME" and
    // "VERSION_ID"); empty when unreadable.
    static std::string macOSVersion(const std::filesystem::path& osRelease = "/etc/os-release");
    // The first "model name" of the processor information; empty when there is none.
    static std::string chipName(const std::filesystem::path& cpuInfo = "/proc/cpuinfo");

    std::string title() const;
    // Fourteen lines: a prompt for the user's own words, then the facts.
    std::string body() const;
    // The form's address with the title and the body, the body cut at its end (with "…")
    // until the whole link fits in `kMaximumLinkLength` bytes.
    std::string url() const;

    // `text` with every byte outside the unreserved characters of URIs as %XX.
    static std::string percentEncoded(const std::string& text);
};

// The localised name of a difference, as tags and reports show it.
std::string displayName(WESceneDifference difference);
// The names of `differences` in order, joined by the localised "、"; empty for none.
std::string listOfDifferences(const std::vector<WESceneDifference>& differences);

}  // namespace vorlith
