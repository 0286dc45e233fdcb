/*
 * Gives each object a uniquely named folder, writes and reads fixture files below it, and deletes
 * the tree at the end. Failing to create, write or read throws; failing to delete is ignored.
 */
#include "testing/TemporaryFolder.h"

#include "platform/files/AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vorlith::testing {

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlith-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so `pattern` has to be a writable string and holds
    // the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw platform::FileError("create folder", pattern, std::error_code(errno, std::generic_category()));
    }
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    // Passing an error code keeps remove_all from throwing file errors out of the destructor,
    // which would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Plain streams rather than the platform's writer, so tests of that writer do not lean
// on it for their fixtures.
std::filesystem::path TemporaryFolder::write(std::string_view relative, std::string_view contents) const {
    const std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // Closing flushes the buffer, so a late failure such as a full disk shows in the state tested
    // next.
    stream.close();
    if (!stream) throw std::runtime_error("couldn't write test fixture " + file.string());
    return file;
}

std::string TemporaryFolder::read(std::string_view relative) const {
    const std::filesystem::path file = path_ / relative;
    std::ifstream stream(file, std::ios::binary);
    if (!stream) throw std::runtime_error("couldn't read " + file.string());
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

}  // namespace vorlith::testing
