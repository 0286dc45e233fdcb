#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace vorlith {

// The file operations of the store transaction, one per step it takes, so that tests can
// fail any one of them. Failures throw `platform::FileError`.
class StoreFileSystem {
public:
    virtual ~StoreFileSystem() = default;

    virtual void createDirectories(const std::filesystem::path& folder) = 0;
    // Copies a file with its permission bits; fails when `to` exists.
    virtual void copyFile(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    virtual std::vector<std::uint8_t> readFile(const std::filesystem::path& file) = 0;
    // Opens an existing file for writing, truncates it, writes the bytes, forces them to
    // the storage device and closes it.
    virtual void overwrite(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) = 0;
    // Opens an existing file for update and forces it to the storage device.
    virtual void flush(const std::filesystem::path& file) = 0;
    // Renames `from` over `to` in one step and makes the rename durable.
    virtual void move(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Unlinks a file (never a folder, never recursively); false when that failed.
    [[nodiscard]] virtual bool remove(const std::filesystem::path& file) = 0;
    // Writes a whole file aside and moves it into place.
    virtual void writeAtomically(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) = 0;

    // The file's bytes, or none when it is not there; any other read error is thrown.
    std::optional<std::vector<std::uint8_t>> readIfPresent(const std::filesystem::path& file);

    // The real file system.
    static StoreFileSystem& local();
};

}  // namespace vorlith
