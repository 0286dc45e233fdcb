/*
 * Stores a driver's pipeline cache blob in one file behind a 48-byte header, and hands it back
 * only once the folder, the file, the header and the digest have passed their checks. `save` and
 * `load` mirror each other: the first lays out magic, digest and length before the blob, the
 * second tests them and then the driver's own header against `identity_`. Both go through
 * `privateFolder` first, but only `save` creates the folder. `keepDriverShaderCacheIn` puts the
 * same folder check in front of Mesa's own cache.
 */
#include "platform/gpu/vulkan/PipelineCacheFile.h"

#include "platform/crypto/Sha256.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/HomeFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vorlith::platform::gpu::vulkan {
namespace {

constexpr char magic[8] = {'V', 'R', 'L', 'T', 'P', 'C', '0', '1'};
// Magic, SHA-256 of the blob, blob length.
constexpr std::size_t headerBytes = 8 + 32 + 8;
// 256 MiB. `load` holds the file's size against it before allocating, and `save` refuses more, so
// it never writes a file that `load` would find too large.
constexpr std::uint64_t maxBlobBytes = std::uint64_t{256} << 20;

std::string hexUuid(const std::uint8_t (&uuid)[16]) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : uuid) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

// Each byte is widened before the shift: one of 0x80 or more moved up 24 bits would not fit the
// int it is otherwise promoted to. The bytes 20 00 00 00 give 32.
std::uint32_t readLittle32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

}  // namespace

PipelineCacheFile::PipelineCacheFile(std::filesystem::path folder, const PipelineCacheIdentity& identity)
    : folder_(std::move(folder)), identity_(identity) {
    // Only the UUID is in the name, so devices that share one share the file; `load` tells them
    // apart by vendor and device. `folder` was moved from above, hence `folder_`.
    path_ = folder_ / ("pipelines-" + hexUuid(identity.pipelineCacheUuid) + ".vkcache");
}

std::optional<std::filesystem::path> PipelineCacheFile::defaultFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/') return std::filesystem::path(cache) / "Vorlith";
    const std::filesystem::path home = homeFolder();
    if (home.empty() || home == "/") return std::nullopt;
    return home / ".cache" / "Vorlith";
}

bool PipelineCacheFile::folderSafe(bool create, std::string& problem) const {
    return privateFolder(folder_, create, problem);
}

bool PipelineCacheFile::privateFolder(const std::filesystem::path& folder, bool create, std::string& problem) {
    if (create) {
        std::error_code ignored;
        // Errors are left to `mkdir`, which fails in turn when the parent is missing and gives the
        // reason. A folder already there keeps its mode, and the checks below decide on it.
        std::filesystem::create_directories(folder.parent_path(), ignored);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            problem = "cannot make " + folder.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat status {};
    // `lstat` looks at a link itself, so a link to a folder fails the S_ISDIR test below.
    if (::lstat(folder.c_str(), &status) != 0) {
        problem = folder.string() + " is missing";
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        problem = folder.string() + " is not a folder";
        return false;
    }
    if (status.st_uid != ::geteuid()) {
        problem = folder.string() + " belongs to another user";
        return false;
    }
    // Only writing counts: 0755 passes, 0775 does not.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        problem = folder.string() + " may be written by others";
        return false;
    }
    return true;
}

bool PipelineCacheFile::keepDriverShaderCacheIn(const std::filesystem::path& folder, std::string& problem) {
    for (const char* named : {"MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR"}) {
        const char* value = std::getenv(named);
        if (value && *value) return true;
    }
    const std::filesystem::path driver = folder / "driver";
    // The outer folder goes first: `privateFolder` makes only the last part 0700, and missing
    // parents with default rights. On failure the disable flag is set without replacing a value
    // already there.
    if (!privateFolder(folder, true, problem) || !privateFolder(driver, true, problem)) {
        ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
        return false;
    }
    // Mesa reads either name, by its version.
    ::setenv("MESA_SHADER_CACHE_DIR", driver.c_str(), 1);
    ::setenv("MESA_GLSL_CACHE_DIR", driver.c_str(), 1);
    return true;
}

std::vector<std::uint8_t> PipelineCacheFile::load(std::string& problem) const {
    if (!folderSafe(false, problem)) return {};
    // O_NOFOLLOW turns a link at the end of the path into ELOOP; O_NONBLOCK keeps a FIFO put there
    // from holding up the open before `fstat` can refuse it.
    const int descriptor = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        problem = errno == ELOOP ? path_.string() + " is a link, not a private file of ours"
                                 : "no pipeline cache at " + path_.string();
        return {};
    }
    struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};
    struct stat status {};
    // Asked of the descriptor, not the path, so what is checked is the very file that is read.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        problem = path_.string() + " is not a private file of ours";
        return {};
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    // A bare 48-byte header gets through here and falls at the 32-byte test of the blob below. The
    // lower bound also keeps `size - headerBytes` from wrapping.
    if (size < headerBytes || size > headerBytes + maxBlobBytes) {
        problem = path_.string() + " has an impossible size";
        return {};
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(descriptor, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended before the size `fstat` gave, which is a failure too.
        if (got <= 0) {
            problem = path_.string() + " could not be read";
            return {};
        }
        done += static_cast<std::size_t>(got);
    }
    if (std::memcmp(bytes.data(), magic, sizeof magic) != 0) {
        problem = path_.string() + " is not a pipeline cache of ours";
        return {};
    }
    std::uint64_t length = 0;
    // Lowest byte first, as `save` writes it: a blob of 132 bytes has 0x84 at 40 and zeros after.
    for (int i = 0; i < 8; ++i) length |= std::uint64_t{bytes[40 + i]} << (8 * i);
    if (length != size - headerBytes) {
        problem = path_.string() + " is cut short or padded";
        return {};
    }
    std::vector<std::uint8_t> blob(bytes.begin() + headerBytes, bytes.end());
    const Sha256::Digest digest = Sha256::digest(blob);
    if (std::memcmp(digest.data(), bytes.data() + 8, digest.size()) != 0) {
        problem = path_.string() + " does not match its digest";
        return {};
    }
    // The driver's own header: length, version one, vendor, device and cache UUID.
    if (blob.size() < 32 || readLittle32(blob.data()) < 32 || readLittle32(blob.data() + 4) != 1 ||
        readLittle32(blob.data() + 8) != identity_.vendorId || readLittle32(blob.data() + 12) != identity_.deviceId ||
        std::memcmp(blob.data() + 16, identity_.pipelineCacheUuid, 16) != 0) {
        problem = path_.string() + " was written by another driver or device";
        return {};
    }
    return blob;
}

bool PipelineCacheFile::save(std::span<const std::uint8_t> blob, std::string& problem) const {
    if (blob.empty() || blob.size() > maxBlobBytes) {
        problem = "no pipeline cache to write";
        return false;
    }
    if (!folderSafe(true, problem)) return false;
    std::vector<std::uint8_t> bytes(headerBytes + blob.size());
    std::memcpy(bytes.data(), magic, sizeof magic);
    // The digest covers the blob alone; magic and length are compared by themselves in `load`.
    const Sha256::Digest digest = Sha256::digest(blob);
    std::memcpy(bytes.data() + 8, digest.data(), digest.size());
    for (int i = 0; i < 8; ++i) bytes[40 + i] = static_cast<std::uint8_t>(std::uint64_t{blob.size()} >> (8 * i));
    std::memcpy(bytes.data() + headerBytes, blob.data(), blob.size());
    try {
        // Private before it takes the cache's name: a reader never finds it open to others.
        writeFileAtomically(path_, bytes, AtomicWriteHooks{.beforeReplace = [](const std::filesystem::path& temporary) {
                                if (::chmod(temporary.c_str(), 0600) != 0)
                                    throw FileError("couldn't make private", temporary,
                                                    std::error_code(errno, std::generic_category()));
                            }});
    } catch (const std::exception& error) {
        problem = error.what();
        return false;
    }
    return true;
}

}  // namespace vorlith::platform::gpu::vulkan
