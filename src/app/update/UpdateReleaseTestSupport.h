#pragma once

// Test support for self-update (included by tests only): sealed bundles with an
// Info.plist, their zip archives and the archives' signatures.

#include "core/update/BundleSeal.h"
#include "core/update/UpdateScriptTestSupport.h"
#include "platform/archive/ArchiveTestSupport.h"
#include "platform/base/BuildInfo.h"
#include "platform/crypto/Base64.h"
#include "platform/crypto/Ed25519PrivateKey.h"
#include "platform/plist/PropertyList.h"
#include "platform/plist/PropertyListValue.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vorlith::testing {

// A bundle in the installed layout: Contents/Info.plist, the launcher of
// `makeBundle` (which records the version it started as) and a resource.
inline void makeInstalledBundle(const std::filesystem::path& bundle, const std::string& version,
                                const std::string& identifier = buildinfo::bundleIdentifier) {
    makeBundle(bundle, version);
    platform::PropertyListValue::Dictionary info;
    info["CFBundleIdentifier"] = platform::PropertyListValue::ofString(identifier);
    info["CFBundleShortVersionString"] = platform::PropertyListValue::ofString(version);
    writeFile(bundle / "Contents/Info.plist", platform::writeXmlPropertyList(platform::PropertyListValue(info)));
    writeFile(bundle / "Contents/Resources/notes.txt", "resources of " + version);
    std::filesystem::create_directory_symlink("Resources", bundle / "Contents/Shared");
}

// Zips everything below `root` (entries named relative to it) as the release tooling does.
inline void zipFolder(const std::filesystem::path& root, const std::filesystem::path& archive) {
    platform::testing::TestArchiveWriter writer(archive);
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    for (const auto& path : entries) {
        const std::string name = path.lexically_relative(root).string();
        const auto status = std::filesystem::symlink_status(path);
        if (std::filesystem::is_symlink(status)) {
            writer.symlink(name, std::filesystem::read_symlink(path).string());
        } else if (std::filesystem::is_directory(status)) {
            writer.directory(name + "/");
        } else {
            writer.file(name, readFile(path), static_cast<unsigned>(status.permissions()) & 0777);
        }
    }
    writer.close();
}

inline std::string signFile(const std::filesystem::path& file, const platform::Ed25519PrivateKey& key) {
    const std::string bytes = readFile(file);
    return platform::encodeBase64(
        key.sign(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

inline std::string publicKeyText(const platform::Ed25519PrivateKey& key) {
    return platform::encodeBase64(key.publicKey());
}

}  // namespace vorlith::testing
