#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorlith {

class WEBinaryReader;

// A Wallpaper Engine scene package (scene.pkg): a header, a table of entries and a data
// area. Opening checks the header and that every entry lies inside the file; `file`
// then hands out an entry's bytes as a view, without copying. A built package is an
// immutable value that any thread may read.
class WEPackage {
public:
    struct Range {
        std::size_t start = 0;
        std::size_t end = 0;  // one past the last byte
        friend bool operator==(const Range&, const Range&) = default;
    };

    struct Entry {
        std::string path;  // as stored: letter case and separators unchanged
        Range range;       // within the package's bytes
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // How a package file's bytes are held. A mapping costs no copy but raises SIGBUS when
    // the file is truncated underneath it, so only files in folders this program owns
    // (the library's item folders) may be mapped; anything the user points at is read.
    enum class Access { read, map };

    // Reads the package file at `file`. Throws `WEFormatError` for what is no package (the
    // magic is checked on the first 12 bytes before anything else is read), and
    // `platform::FileError` when the file cannot be opened or read or is no regular file.
    explicit WEPackage(const std::filesystem::path& file, Access access = Access::read);

    // Reads a package from its bytes. Throws `WEFormatError`.
    explicit WEPackage(std::vector<std::uint8_t> data);

    // The magic as read: "PKGV" and four digits.
    const std::string& version() const { return version_; }
    // The entry table in file order, duplicates included.
    const std::vector<Entry>& entries() const { return entries_; }

    // The bytes of the entry with `path` in any letter case, Unicode's lower-casing applied
    // to the whole path (the later of two entries that differ only in case), or nothing.
    // Separators must match exactly.
    std::optional<std::span<const std::uint8_t>> file(std::string_view path) const;

    // The largest package file that is opened.
    static constexpr std::uint64_t maximumFileSize = 4294967296;

private:
    WEPackage(std::shared_ptr<const void> owner, std::span<const std::uint8_t> data);
    void readTable();
    static std::string readMagic(WEBinaryReader& reader);

    std::shared_ptr<const void> owner_;  // keeps `data_` alive: a byte vector or a mapping
    std::span<const std::uint8_t> data_;
    std::string version_;
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace vorlith
