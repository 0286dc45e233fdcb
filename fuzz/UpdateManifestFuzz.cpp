// Feeds arbitrary bytes to the update manifest reader. Refusal is the only failure it
// may show; whatever it accepts must keep every promise the installer relies on.

#include "core/update/AppVersion.h"
#include "core/update/UpdateManifest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vorlith::UpdateHosts hosts{.updateHost = "updates.vorlith.test", .codeHost = "code.test"};
    const auto manifest = vorlith::UpdateManifest::parse(std::span<const std::uint8_t>(data, size), hosts);
    if (!manifest) return 0;
    if (!vorlith::AppVersion::parse(manifest->version)) std::abort();
    if (manifest->archive.size <= 0 || manifest->archive.size > vorlith::UpdateManifest::kMaxArchiveBytes) std::abort();
    if (manifest->minimumSystemVersion && !vorlith::AppVersion::parse(*manifest->minimumSystemVersion)) std::abort();
    if (!vorlith::UpdateManifest::isAllowedURL(manifest->page, hosts) ||
        !vorlith::UpdateManifest::isAllowedURL(manifest->archive.url, hosts)) {
        std::abort();
    }
    return 0;
}
