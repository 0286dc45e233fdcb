#pragma once

#include "core/update/AppVersion.h"
#include "core/update/UpdateHosts.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorlith {

// The update manifest ("latest.json"): which release is the newest, where its notes and
// archive are, and how the archive is sized and signed. It arrives unsigned, so nothing
// in it is trusted before `parse` has judged it, and the archive itself is only trusted
// once its signature checks.
struct UpdateManifest {
    struct Archive {
        // An absolute https address on an allowed host.
        std::string url;
        // The exact length in bytes; the download is limited to it.
        std::int64_t size = 0;
        // Base64 of the 64-byte Ed25519 signature of the archive's bytes.
        std::string signature;

        friend bool operator==(const Archive&, const Archive&) = default;
    };

    std::string version;
    std::string notes;
    std::optional<std::string> notesEnglish;
    std::string page;
    Archive archive;
    std::optional<std::string> minimumSystemVersion;

    friend bool operator==(const UpdateManifest&, const UpdateManifest&) = default;

    // A manifest is a few kilobytes; a larger document is refused before it is parsed.
    static constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
    // The installer checks the whole archive in memory, and the size is unsigned text,
    // so a manifest may not ask for more than this.
    static constexpr std::int64_t kMaxArchiveBytes = std::int64_t{1} << 30;

    // Decodes and judges a manifest; none when it is refused. Refused: more than
    // kMaxManifestBytes; not a JSON object; a required key ("version", "notes", "page",
    // "archive" with "url", "size" and "signature") missing or of another type;
    // "notesEnglish" or "minimumSystemVersion" neither absent, null nor a string; a
    // version or minimum system version `AppVersion` cannot read; a size that is not an
    // integral number in 1...kMaxArchiveBytes (1.0 and 1e3 are integral, 1.5 is not);
    // a page or archive address that `isAllowedURL` refuses. Unknown keys are ignored and
    // the fields are returned as written (the version is not normalised).
    static std::optional<UpdateManifest> parse(std::span<const std::uint8_t> bytes,
                                               const UpdateHosts& hosts = UpdateHosts::standard());

    // Whether an address may serve the manifest, the release page or the archive: https,
    // and a host that is the update host exactly, or the code host or one of its
    // subdomains (any case). Port, user, path, query and fragment do not matter.
    static bool isAllowedURL(std::string_view url, const UpdateHosts& hosts = UpdateHosts::standard());

    // Whether the running system is at least `version`, compared on its first three
    // components (14 is 14.0.0; a fourth component is ignored). False when `version` is
    // not a version.
    static bool runningSystemMeets(std::string_view version);
    static bool runningSystemMeets(std::string_view version, const AppVersion& runningSystem);

    // The version of the C library, the platform's stand-in for the system version that
    // a release's binaries need.
    static AppVersion runningSystemVersion();
};

}  // namespace vorlith
