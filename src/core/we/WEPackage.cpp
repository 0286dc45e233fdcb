/*
 * Opens a package from memory or from a file and answers path lookups with views into its bytes,
 * without copying entry data. Each constructor first sets data_ and an owner_ that keeps those
 * bytes alive, then calls readTable(), which checks the header, turns the stored offsets into
 * absolute ranges and builds the lower-cased index that file() searches. A malformed header or
 * table throws, so no half-read package comes into being.
 */
#include "core/we/WEPackage.h"

#include "core/we/WEBinaryReader.h"
#include "platform/base/Text.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FileDescriptor.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vorlith {

namespace {

constexpr std::int64_t kMaximumMagicLength = 32;
constexpr std::int64_t kMaximumEntryCount = 100000;
constexpr std::int64_t kMaximumPathLength = 2048;
constexpr std::int64_t kMaximumOffset = 2147483647;
// Enough for the magic's length field and an eight-byte magic.
constexpr std::size_t kMagicProbeBytes = 12;

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Must run before any other call that could change errno.
std::error_code lastError() { return {errno, std::generic_category()}; }

// Reads up to `count` bytes from `offset`; fewer only at the end of the file.
std::size_t readAt(int fd, std::uint8_t* buffer, std::size_t count, const std::filesystem::path& file) {
    std::size_t filled = 0;
    while (filled < count) {
        // The position passed is absolute and starts at 0, so each readAt() call begins at the
        // start of the file and the probe does not shift the later full read.
        const ssize_t result = ::pread(fd, buffer + filled, count - filled, static_cast<off_t>(filled));
        if (result < 0) {
            // A signal interrupted the read before any data arrived, so the same range is asked
            // for again.
            if (errno == EINTR) continue;
            throw platform::FileError("read", file, lastError());
        }
        if (result == 0) break;
        filled += static_cast<std::size_t>(result);
    }
    return filled;
}

}  // namespace

WEPackage::WEPackage(std::shared_ptr<const void> owner, std::span<const std::uint8_t> data)
    : owner_(std::move(owner)), data_(data) {
    readTable();
}

WEPackage::WEPackage(std::vector<std::uint8_t> data) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
    // The view is taken before bytes is moved from. Moving the shared pointer leaves the vector
    // where it is, so data_ stays valid.
    data_ = *bytes;
    owner_ = std::move(bytes);
    readTable();
}

WEPackage::WEPackage(const std::filesystem::path& file, Access access) {
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused as no regular file.
    const platform::FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (descriptor.get() < 0) throw platform::FileError("open", file, lastError());
    struct stat status {};
    // Asks the open descriptor and not the path, so the checks apply to the very file that is
    // read, even if the path is replaced meanwhile.
    if (::fstat(descriptor.get(), &status) != 0) throw platform::FileError("read", file, lastError());
    if (S_ISDIR(status.st_mode))
        throw platform::FileError("read", file, std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(status.st_mode)) {
        throw platform::FileError("read", file, std::make_error_code(std::errc::invalid_argument));
    }

    std::uint8_t probe[kMagicProbeBytes];
    // The magic is checked on a few bytes first, so a large file of another kind is turned away
    // before it is mapped or read whole.
    const std::size_t probed = readAt(descriptor.get(), probe, sizeof probe, file);
    WEBinaryReader probeReader(std::span<const std::uint8_t>(probe, probed));
    readMagic(probeReader);

    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > maximumFileSize) {
        throw WEFormatError("package is " + std::to_string(size) + " bytes, over the " +
                            std::to_string(maximumFileSize) + " limit");
    }

    const auto length = static_cast<std::size_t>(size);
    // mmap refuses a length of 0, so an empty file takes the reading path. A failed mapping is no
    // error either and falls through to it.
    if (access == Access::map && length > 0) {
        void* address = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, descriptor.get(), 0);
        if (address != MAP_FAILED) {
            // The mapping outlives the descriptor, which closes on return. Ownership is set up
            // before readTable(), so the pages are unmapped even if the table turns out to be
            // malformed and throws.
            owner_ = std::shared_ptr<const void>(
                address, [length](const void* mapped) { ::munmap(const_cast<void*>(mapped), length); });
            data_ = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(address), length);
            readTable();
            return;
        }
    }
    std::vector<std::uint8_t> bytes(length);
    // The file may have shrunk since it was measured; what is there is what is read.
    bytes.resize(readAt(descriptor.get(), bytes.data(), bytes.size(), file));
    auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    data_ = *owned;
    owner_ = std::move(owned);
    readTable();
}

// Accepts "PKGV" followed by exactly four digits, such as "PKGV0001", and returns the whole text,
// which readTable() keeps as the version.
std::string WEPackage::readMagic(WEBinaryReader& reader) {
    std::string magic = reader.sizedString(kMaximumMagicLength, "package magic");
    const bool accepted = magic.size() == 8 && magic.starts_with("PKGV") && isAsciiDigit(magic[4]) &&
                          isAsciiDigit(magic[5]) && isAsciiDigit(magic[6]) && isAsciiDigit(magic[7]);
    if (!accepted) throw WEFormatError("not a Wallpaper Engine package (magic " + WEFormatText::quoted(magic) + ")");
    return magic;
}

void WEPackage::readTable() {
    WEBinaryReader reader(data_);
    version_ = readMagic(reader);
    const std::int64_t count = reader.int32("entry count", 0, kMaximumEntryCount);

    struct Stored {
        std::string path;
        std::int64_t offset;
        std::int64_t length;
    };
    std::vector<Stored> stored;
    // The count has already been limited to 100000, so a corrupt header cannot ask for a huge
    // allocation here.
    stored.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        const auto what = [i](const char* suffix) {
            // Returns a second callable, so the label is put together only if the reader calls it.
            return [i, suffix] { return "entry " + WEFormatText::integer(i) + suffix; };
        };
        std::string path = reader.sizedString(kMaximumPathLength, what(" path"));
        const std::int64_t offset = reader.int32(what(" offset"), 0, kMaximumOffset);
        const std::int64_t length = reader.int32(what(" length"), 0, kMaximumOffset);
        stored.push_back(Stored{std::move(path), offset, length});
    }

    // Offsets are relative to the end of the table, known only once all records are read; hence
    // the second loop.
    const std::int64_t dataStart = reader.offset();
    const auto size = static_cast<std::int64_t>(data_.size());
    entries_.reserve(stored.size());
    for (auto& entry : stored) {
        // With dataStart 60, offset 10 and length 5 the range is 70 up to but not including 75,
        // and the package needs at least 75 bytes. The sums fit easily in 64 bits, as offset and
        // length are each below 2^31.
        const std::int64_t start = dataStart + entry.offset;
        const std::int64_t end = start + entry.length;
        if (end > size) throw WEFormatError(entry.path + ": data ends past the end of the package");
        entries_.push_back(
            Entry{std::move(entry.path), Range{static_cast<std::size_t>(start), static_cast<std::size_t>(end)}});
    }
    index_.reserve(entries_.size());
    // If two paths differ only in case, the later entry wins the lookup, while both stay in
    // entries_.
    for (std::size_t i = 0; i < entries_.size(); ++i) index_[platform::unicodeLowercased(entries_[i].path)] = i;
}

// Lower-cases the path just as the index did, so case does not matter. An entry of length 0 gives
// an empty span, distinct from nothing for an unknown path. The span is a view and must not
// outlive the bytes held by owner_.
std::optional<std::span<const std::uint8_t>> WEPackage::file(std::string_view path) const {
    const auto found = index_.find(platform::unicodeLowercased(path));
    if (found == index_.end()) return std::nullopt;
    const Range& range = entries_[found->second].range;
    return data_.subspan(range.start, range.end - range.start);
}

}  // namespace vorlith
