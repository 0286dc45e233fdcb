/*
 * Builds small zip or tar files on disk for tests through one libarchive writer that the object
 * owns. The constructor sets the format and opens the file, the entry methods append in call order
 * and return the object for chaining, and `close` finishes the archive. Entries share one helper
 * that fills in the metadata, and failed status checks become exceptions. Call `close` before
 * reading the file, and add nothing after it.
 */
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorlith::platform::testing {

// Writes zip or tar archives entry by entry with libarchive, for extraction fixtures: the
// hostile ones too (names, links and types a careful writer would never produce).
class TestArchiveWriter {
public:
    enum class Format { zip, tar };

    // `options` are libarchive writer options such as "zip:encryption=zipcrypt".
    explicit TestArchiveWriter(const std::filesystem::path& path, Format format = Format::zip,
                               const std::string& options = "zip:compression-level=1",
                               const std::string& passphrase = "")
        : writer_(archive_write_new()) {
        if (format == Format::zip) {
            archive_write_set_format_zip(writer_);
        } else {
            archive_write_set_format_pax_restricted(writer_);
        }
        // The options address the zip format by name, so they come after the format is chosen and
        // are skipped for tar, where the default text would not apply. Options and passphrase must
        // both be set before the file is opened.
        if (!options.empty() && format == Format::zip) check(archive_write_set_options(writer_, options.c_str()));
        if (!passphrase.empty()) check(archive_write_set_passphrase(writer_, passphrase.c_str()));
        check(archive_write_open_filename(writer_, path.c_str()));
    }
    ~TestArchiveWriter() {
        // Covers a writer that was not closed, for instance because an entry threw; `close` leaves
        // a null pointer behind, so nothing is freed twice.
        if (writer_) archive_write_free(writer_);
    }
    // A copy would free the same writer a second time.
    TestArchiveWriter(const TestArchiveWriter&) = delete;
    TestArchiveWriter& operator=(const TestArchiveWriter&) = delete;

    TestArchiveWriter& file(const std::string& name, const std::string& content, unsigned mode = 0644) {
        // The header carries the size and goes out before the content, so the size must be known
        // here.
        auto* entry = start(name, AE_IFREG, mode, static_cast<std::int64_t>(content.size()));
        check(archive_write_header(writer_, entry));
        if (!content.empty()) archive_write_data(writer_, content.data(), content.size());
        archive_entry_free(entry);
        return *this;
    }
    // `size` zero bytes, written a mebibyte at a time.
    TestArchiveWriter& zeros(const std::string& name, std::uint64_t size) {
        auto* entry = start(name, AE_IFREG, 0644, static_cast<std::int64_t>(size));
        check(archive_write_header(writer_, entry));
        const std::vector<char> block(1 << 20, 0);
        // For example, 2.5 MiB takes three writes of 1, 1 and 0.5 MiB, and a size of 0 takes none.
        // One block is reused, so large entries need little memory.
        for (std::uint64_t left = size; left > 0;) {
            const auto count = std::min<std::uint64_t>(left, block.size());
            archive_write_data(writer_, block.data(), count);
            left -= count;
        }
        archive_entry_free(entry);
        return *this;
    }
    TestArchiveWriter& directory(const std::string& name, unsigned mode = 0755) { return bare(name, AE_IFDIR, mode); }
    TestArchiveWriter& symlink(const std::string& name, const std::string& target) {
        auto* entry = start(name, AE_IFLNK, 0777, 0);
        archive_entry_set_symlink(entry, target.c_str());
        check(archive_write_header(writer_, entry));
        archive_entry_free(entry);
        return *this;
    }
    TestArchiveWriter& hardlink(const std::string& name, const std::string& target) {
        // The link target is what marks the entry as a hard link; the type stays that of a regular
        // file, and no data follows.
        auto* entry = start(name, AE_IFREG, 0644, 0);
        archive_entry_set_hardlink(entry, target.c_str());
        check(archive_write_header(writer_, entry));
        archive_entry_free(entry);
        return *this;
    }
    // A FIFO, device or other entry of `type` (AE_IFIFO, AE_IFCHR…).
    TestArchiveWriter& special(const std::string& name, unsigned type) { return bare(name, type, 0644); }
    void close() {
        // Checked before freeing, so that an error while finishing is reported. If this throws,
        // the pointer is still set and the destructor frees the writer.
        check(archive_write_close(writer_));
        archive_write_free(writer_);
        writer_ = nullptr;
    }

private:
    // The caller owns the returned entry and frees it once the header is written. Link targets
    // must be set before that header.
    archive_entry* start(const std::string& name, unsigned type, unsigned mode, std::int64_t size) {
        auto* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, type);
        archive_entry_set_perm(entry, mode);
        archive_entry_set_size(entry, size);
        // A fixed time keeps the entry's metadata independent of when the test runs.
        archive_entry_set_mtime(entry, 1700000000, 0);
        return entry;
    }
    TestArchiveWriter& bare(const std::string& name, unsigned type, unsigned mode) {
        auto* entry = start(name, type, mode, 0);
        check(archive_write_header(writer_, entry));
        archive_entry_free(entry);
        return *this;
    }
    void check(int status) {
        // libarchive's status codes grow more negative with severity, so success and warnings pass
        // while failed and fatal results throw.
        if (status < ARCHIVE_WARN) {
            const char* reason = archive_error_string(writer_);
            throw std::runtime_error(std::string("test archive: ") + (reason ? reason : "failed"));
        }
    }

    archive* writer_;
};

}  // namespace vorlith::platform::testing
