#include "core/live/LiveStill.h"

#include "platform/files/AtomicFile.h"
#include "platform/image/ImageHeaderReader.h"
#include "platform/image/JpegEncoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vorlith {
namespace {

// How much of a still's start is read to find its header: first a little, which holds the
// header of every still this application writes, then more for a file with large metadata
// segments before the frame header. A header further in reads as not whole.
constexpr std::size_t firstHeaderBytes = 4 * 1024;
constexpr std::size_t maximumHeaderBytes = 256 * 1024;

// What every temporary file of an interrupted write holds in its name.
constexpr std::string_view temporaryMark = ".jpg.tmp";

bool positiveAndFinite(double value) { return std::isfinite(value) && value > 0; }

// A non-negative count, saturated at the largest result; anything not above 0 (NaN too) is 0.
std::int64_t saturatedCount(long double value) {
    constexpr long double limit = 9223372036854775808.0L;  // 2^63
    if (!(value > 0)) return 0;
    if (value >= limit) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(value);
}

// Closes the descriptor on every way out; closing errors are of no interest to a reader.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::filesystem::path& path)
        // O_NONBLOCK keeps a FIFO at the path from blocking the open; it is refused later.
        : descriptor_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
    ~ReadOnlyFile() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool isOpen() const { return descriptor_ >= 0; }

    // The size of a regular file; none for anything else or when it cannot be asked.
    std::optional<std::uint64_t> regularFileSize() const {
        struct stat status {};
        if (::fstat(descriptor_, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) return std::nullopt;
        return static_cast<std::uint64_t>(status.st_size);
    }

    // Exactly `count` bytes from `offset`, or false.
    [[nodiscard]] bool readAt(std::uint8_t* destination, std::size_t count, std::uint64_t offset) const {
        std::size_t done = 0;
        while (done < count) {
            const ssize_t result =
                ::pread(descriptor_, destination + done, count - done, static_cast<off_t>(offset + done));
            if (result < 0 && errno == EINTR) continue;
            if (result <= 0) return false;
            done += static_cast<std::size_t>(result);
        }
        return true;
    }

private:
    int descriptor_;
};

bool endsWithEndOfImage(const ReadOnlyFile& file, std::uint64_t size) {
    std::uint8_t tail[2] = {};
    return size >= 2 && file.readAt(tail, 2, size - 2) && tail[0] == 0xFF && tail[1] == 0xD9;
}

bool hasJpegHeaderOfPositiveSize(const ReadOnlyFile& file, std::uint64_t size) {
    for (const std::size_t limit : {firstHeaderBytes, maximumHeaderBytes}) {
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(size, limit));
        try {
            std::vector<std::uint8_t> start(length);
            if (!file.readAt(start.data(), length, 0)) return false;
            if (platform::ImageHeaderReader::sniff(start) != platform::ImageContainer::jpeg) return false;
            const auto header = platform::ImageHeaderReader::read(start);
            return header.width >= 1 && header.height >= 1;
        } catch (const std::exception&) {
            // The header may lie beyond what was read; a file read whole has none.
            if (length == size) return false;
        }
    }
    return false;
}

bool isLeftover(std::string_view name, const std::string& stem) {
    const bool ofThisStill = name.starts_with(stem + ".") || name.starts_with("." + stem + ".");
    return ofThisStill && name.find(temporaryMark) != std::string_view::npos;
}

// Temporary files that interrupted writes of this still left beside it; errors are ignored,
// as a leftover that stays costs only disk space.
void removeLeftovers(const std::filesystem::path& path) {
    const std::string stem = path.stem().string();
    std::error_code error;
    std::filesystem::directory_iterator entries(path.parent_path(), error);
    if (error) return;
    std::vector<std::filesystem::path> leftovers;
    for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) break;
        if (isLeftover(entries->path().filename().string(), stem)) leftovers.push_back(entries->path());
    }
    for (const auto& leftover : leftovers) std::filesystem::remove(leftover, error);
}

bool writeStill(const platform::RgbaImage* image, const std::filesystem::path& path) {
    removeLeftovers(path);
    if (!image) return false;
    try {
        const auto bytes = platform::JpegEncoder::encode(*image, LiveStill::jpegQuality);
        // Not creating the folder: a still of an item deleted meanwhile must not bring it back.
        platform::writeFileAtomically(path, bytes);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::int64_t LiveStill::pixels(Size size, Size canvas) {
    if (!positiveAndFinite(size.width) || !positiveAndFinite(size.height)) return 0;
    // In long double the products of any two finite doubles stay finite, so no ratio of
    // extreme sizes turns into infinity or NaN on the way.
    const long double width = size.width;
    const long double height = size.height;
    const long double area = width * height;
    if (!positiveAndFinite(canvas.width) || !positiveAndFinite(canvas.height)) return saturatedCount(area);
    // The still's aspect ratio over the canvas's.
    const long double ratio = (width * canvas.height) / (height * canvas.width);
    return saturatedCount(std::round(area * std::min(ratio, 1 / ratio)));
}

bool LiveStill::isWhole(const std::filesystem::path& path) {
    const ReadOnlyFile file(path);
    if (!file.isOpen()) return false;
    const auto size = file.regularFileSize();
    // The end marker is checked first: it is one read, and it turns away a cut-off file
    // before its header is parsed.
    return size && endsWithEndOfImage(file, *size) && hasJpegHeaderOfPositiveSize(file, *size);
}

LiveStill::LiveStill(platform::Workers& workers, platform::Scheduler& scheduler)
    : queue_(workers), scheduler_(scheduler) {}

void LiveStill::write(std::shared_ptr<const platform::RgbaImage> image, std::filesystem::path path,
                      std::function<void(bool written)> done) {
    platform::runInBackground(
        queue_, scheduler_, platform::TaskPriority::utility,
        [image = std::move(image), path = std::move(path)] { return writeStill(image.get(), path); },
        [done = std::move(done)](platform::BackgroundResult<bool>& result) {
            if (done) done(result.hasValue() && result.value());
        });
}

}  // namespace vorlith
