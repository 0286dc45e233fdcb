#pragma once

#include <filesystem>
#include <string_view>

namespace vorlith::testing {

// A fresh, empty folder under the system's temporary folder, removed with everything in
// it when the object is destroyed.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // Writes `contents` to `relative` below the folder, creating folders on the way.
    std::filesystem::path write(std::string_view relative, std::string_view contents) const;
    std::string read(std::string_view relative) const;

private:
    std::filesystem::path path_;
};

}  // namespace vorlith::testing
