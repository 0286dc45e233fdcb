#pragma once

#include "platform/base/Error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

namespace platform {
class Ed25519PrivateKey;
}

// A bundle whose seal is missing, unsigned, signed with another key, or does not match
// what is on disk. The description names the path at fault.
class BundleSealError : public Error {
public:
    using Error::Error;
};

// The seal of an application bundle: the list of everything in it, signed with the update
// key, in place of a platform code signature. "Contents/Seal" holds the list and
// "Contents/Seal.sig" the base64 Ed25519 signature of its exact bytes.
//
// The list is text: the line "vorlith-seal 1", then one line per entry, sorted by path,
// of six fields separated by tabs: the type ("d" folder, "f" file, "l" symbolic link),
// the installed permission bits as four octal digits (0755 for folders and executable
// files, 0644 for other files, 0777 for links), the size in bytes (0 but for files), the
// lower-case hexadecimal SHA-256 of a file ("-" otherwise), the path relative to the
// bundle, and a link's target (empty otherwise). Each line ends with a line feed.
struct BundleSeal {
    struct Entry {
        char type = 'f';
        std::uint32_t mode = 0;
        std::uint64_t size = 0;
        std::string digest;
        std::string path;
        std::string target;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    static constexpr std::string_view kSealPath = "Contents/Seal";
    static constexpr std::string_view kSignaturePath = "Contents/Seal.sig";
    // A seal lists a bundle's files; a larger one is refused before it is read.
    static constexpr std::uint64_t kMaxSealBytes = 16 * 1024 * 1024;

    // Reads a list; none unless it is exactly in the form above: known types, the modes
    // above, decimal sizes, well-formed digests, paths that are
    // relative, have no empty, "." or ".." component and no control character, strictly
    // ascending, and link targets that are relative and stay inside the bundle.
    static std::optional<std::vector<Entry>> parse(std::span<const std::uint8_t> text);

    // The list's text for `entries` (sorted by the caller).
    static std::string format(const std::vector<Entry>& entries);

    // The permission bits a bundle entry is installed with.
    static std::uint32_t installedMode(char type, bool executable) {
        return type == 'l' ? 0777 : (type == 'd' || executable) ? 0755 : 0644;
    }

    // Walks `bundle` and returns what its seal must list. Throws `BundleSealError` for
    // what no seal may hold: a device, FIFO or socket, a setuid or setgid bit, a link
    // that is absolute or leaves the bundle, a name with a control character.
    static std::vector<Entry> describe(const std::filesystem::path& bundle);

    // Writes the seal and its signature into `bundle`: what the release tooling does.
    static void seal(const std::filesystem::path& bundle, const platform::Ed25519PrivateKey& key);

    // Checks `bundle` against its seal under `publicKey` (base64 of the raw key): the
    // signature verifies, every entry on disk is listed and matches its line (type, mode,
    // size, digest, link target), nothing listed is missing, and nothing is there that no
    // seal may hold. Throws `BundleSealError`.
    static void check(const std::filesystem::path& bundle, std::string_view publicKey);
};

}  // namespace vorlith
