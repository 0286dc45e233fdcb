/*
 * Builds, signs and verifies the sorted text list that seals an application bundle. `seal` and
 * `check` both walk the disk through `describe`, which turns each item into an entry by way of
 * `describeOne`; sealing formats and signs those entries, while checking compares them with the
 * parsed list. The signature is verified over the raw bytes before `parse` sees them, so checking
 * does not interpret a list signed with another key. Links are held to the same rule in the walk
 * and in `parse`. The walk passes over the two seal files, which cannot list themselves.
 */
#include "core/update/BundleSeal.h"

#include "core/update/UpdateSignature.h"
#include "platform/crypto/Base64.h"
#include "platform/crypto/Ed25519PrivateKey.h"
#include "platform/crypto/Sha256.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <system_error>

namespace vorlith {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "vorlith-seal 1\n";
constexpr std::string_view kSealName = BundleSeal::kSealPath;
constexpr std::string_view kSignatureName = BundleSeal::kSignaturePath;

// Control characters would break the list, where a tab separates fields and a line feed ends a
// line. The cast keeps the bytes of UTF-8 names, which may be negative as `char`, from counting as
// below 0x20.
bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Whether `path` is relative with only proper components.
bool isCleanRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/' || hasControlCharacter(path)) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('/', start);
        const std::string_view component = path.substr(start, end == std::string_view::npos ? end : end - start);
        // An empty component comes from a doubled or trailing slash: "a//b" splits into "a", ""
        // and "b". Refusing these and the dot components leaves one spelling per path, so the
        // ordering test in `parse` can rule out duplicates by comparing text.
        if (component.empty() || component == "." || component == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// Whether a link at `path` (relative to the bundle) pointing at `target` stays inside the
// bundle, judged on the text alone: what the link names is then sealed in its turn.
bool linkStaysInside(std::string_view path, std::string_view target) {
    if (target.empty() || target.front() == '/' || hasControlCharacter(target)) return false;
    long depth = static_cast<long>(std::count(path.begin(), path.end(), '/'));  // folders above the link
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = target.find('/', start);
        const std::string_view component = target.substr(start, end == std::string_view::npos ? end : end - start);
        // For a link at "Contents/a" the depth starts at 1: "../x" goes to 0 and back to 1, while
        // "../../x" reaches -1 at the second ".." and is refused. The test comes at each step
        // because a target that climbs out and descends again could end at a valid depth.
        if (component == "..") {
            if (--depth < 0) return false;
        } else if (!component.empty() && component != ".") {
            ++depth;
        }
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// The whole text must be the number: `from_chars` stops at the first character it cannot use, so
// "12x" would otherwise read as 12. It takes no leading white space or plus sign, and no minus
// sign for the unsigned types used here.
template <typename Number>
bool readNumber(std::string_view text, Number& value, int base) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

// Digests are compared as text, so upper case is refused: the same hash in another spelling would
// not match.
bool isDigest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Reads a whole file through one descriptor, so the type and size that are checked belong to the
// very file that is read. O_NOFOLLOW makes the open fail when the last component is a symbolic
// link.
std::vector<std::uint8_t> readSmallFile(const fs::path& path, std::uint64_t limit, const std::string& name) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (file < 0) throw BundleSealError("The bundle has no readable " + name);
    struct Closer {
        int file;
        ~Closer() { ::close(file); }
    } closer{file};
    struct stat info {};
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > limit)
        throw BundleSealError("The bundle's " + name + " is not a file of at most " + std::to_string(limit) + " bytes");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    // `read` may return less than asked or be interrupted by a signal, so it repeats until the
    // size from `fstat` is reached. A return of 0 before that means the file shrank, which counts
    // as a failure.
    while (done < bytes.size()) {
        const ssize_t got = ::read(file, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw BundleSealError("The bundle's " + name + " cannot be read");
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

std::string fileDigest(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) throw BundleSealError("\"" + path.string() + "\" cannot be read");
    platform::Sha256 digest;
    std::array<char, 64 * 1024> buffer{};
    while (stream) {
        // The last read may come up short and set the fail bit, yet its bytes count, so the digest
        // takes `gcount` bytes before the loop tests the stream. A file of 65537 bytes is hashed
        // as 65536 and then 1.
        stream.read(buffer.data(), buffer.size());
        digest.update(
            std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(stream.gcount())));
    }
    // Reaching the end sets the fail bit too, so only the bad bit tells a read error from a
    // complete file.
    if (stream.bad()) throw BundleSealError("\"" + path.string() + "\" cannot be read");
    return platform::Sha256::hex(digest.finish());
}

// Turns one item into its seal entry, or throws when no seal may hold it. `lstat` describes a link
// itself and not what it points at.
BundleSeal::Entry describeOne(const fs::path& bundle, const std::string& relative) {
    const fs::path full = bundle / relative;
    struct stat info {};
    if (::lstat(full.c_str(), &info) != 0) throw BundleSealError("\"" + relative + "\" cannot be read");
    // The sealed mode records only whether an item is executable, so these bits would vanish from
    // the entry if they were not refused here.
    if (info.st_mode & (S_ISUID | S_ISGID)) throw BundleSealError("\"" + relative + "\" is setuid or setgid");
    if (hasControlCharacter(relative)) throw BundleSealError("A name in the bundle has a control character");
    BundleSeal::Entry entry;
    entry.path = relative;
    entry.digest = "-";
    // Modes are sealed in their installed form: unpacking applies the user's umask, so
    // only whether a file is executable carries over, and that is what is compared.
    if (S_ISDIR(info.st_mode)) {
        entry.type = 'd';
    } else if (S_ISREG(info.st_mode)) {
        entry.type = 'f';
        entry.size = static_cast<std::uint64_t>(info.st_size);
        entry.digest = fileDigest(full);
    } else if (S_ISLNK(info.st_mode)) {
        entry.type = 'l';
        std::error_code error;
        entry.target = fs::read_symlink(full, error).string();
        if (error || !linkStaysInside(relative, entry.target))
            throw BundleSealError("The link \"" + relative + "\" leaves the bundle");
    } else {
        throw BundleSealError("\"" + relative + "\" is a device, FIFO or socket");
    }
    // Only the owner's execute bit counts: a file of mode 0700 is sealed as 0755, and one of mode
    // 0600 as 0644.
    entry.mode = BundleSeal::installedMode(entry.type, (info.st_mode & S_IXUSR) != 0);
    return entry;
}

}  // namespace

// Gives up at the first deviation, so a caller does not get a partial list. The header alone is
// valid and gives an empty list.
std::optional<std::vector<BundleSeal::Entry>> BundleSeal::parse(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (bytes.size() > kMaxSealBytes || !text.starts_with(kHeader)) return std::nullopt;
    std::vector<Entry> entries;
    std::size_t position = kHeader.size();
    while (position < text.size()) {
        const std::size_t end = text.find('\n', position);
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view line = text.substr(position, end - position);
        position = end + 1;
        std::array<std::string_view, 6> fields;
        std::size_t start = 0;
        for (std::size_t index = 0; index < fields.size(); ++index) {
            const std::size_t tab = line.find('\t', start);
            // Only the sixth field may lack a tab after it. With five fields the tabs run out too
            // early, with seven there is still one at the last index, and either way the two sides
            // differ.
            if ((tab == std::string_view::npos) != (index == fields.size() - 1)) return std::nullopt;
            fields[index] = line.substr(start, tab == std::string_view::npos ? tab : tab - start);
            start = tab + 1;
        }
        Entry entry;
        if (fields[0].size() != 1 || std::string_view("dfl").find(fields[0][0]) == std::string_view::npos)
            return std::nullopt;
        entry.type = fields[0][0];
        // The length is tested apart from the value, so "755" is refused although it reads as a
        // permitted mode. "4755" has the length but is no installed mode.
        if (fields[1].size() != 4 || !readNumber(fields[1], entry.mode, 8) ||
            (entry.mode != installedMode(entry.type, false) && entry.mode != installedMode(entry.type, true)))
            return std::nullopt;
        // One spelling per size, so a seal reads back to the very bytes that were signed.
        if ((fields[2].size() > 1 && fields[2][0] == '0') || !readNumber(fields[2], entry.size, 10) ||
            (entry.type != 'f' && entry.size != 0))
            return std::nullopt;
        entry.digest = fields[3];
        if (entry.type == 'f' ? !isDigest(entry.digest) : entry.digest != "-") return std::nullopt;
        entry.path = fields[4];
        if (!isCleanRelativePath(entry.path)) return std::nullopt;
        // Strict order excludes duplicates as well. Paths compare byte by byte, as in the sort in
        // `describe`, so "a-b" comes before "a/b".
        if (!entries.empty() && !(entries.back().path < entry.path)) return std::nullopt;
        entry.target = fields[5];
        if (entry.type == 'l' ? !linkStaysInside(entry.path, entry.target) : !entry.target.empty()) return std::nullopt;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Writes the form that `parse` reads but checks nothing itself: unsorted entries would give a text
// that `parse` refuses.
std::string BundleSeal::format(const std::vector<Entry>& entries) {
    std::string text(kHeader);
    for (const Entry& entry : entries) {
        char mode[8];
        // `to_chars` writes no leading zeros: 0755 comes out as "755" and is padded to the four
        // digits that `parse` demands.
        const auto end = std::to_chars(mode, mode + sizeof mode, entry.mode, 8).ptr;
        std::string modeText(mode, end);
        modeText.insert(0, 4 - std::min<std::size_t>(4, modeText.size()), '0');
        text += std::string(1, entry.type) + '\t' + modeText + '\t' + std::to_string(entry.size) + '\t' + entry.digest +
                '\t' + entry.path + '\t' + entry.target + '\n';
    }
    return text;
}

// Links to folders are listed as links and not entered, since the iterator follows them only when
// asked to.
std::vector<BundleSeal::Entry> BundleSeal::describe(const fs::path& bundle) {
    std::vector<Entry> entries;
    std::error_code error;
    fs::recursive_directory_iterator walk(bundle, fs::directory_options::none, error);
    if (error) throw BundleSealError("The bundle \"" + bundle.string() + "\" cannot be read");
    for (auto it = walk; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) throw BundleSealError("The bundle \"" + bundle.string() + "\" cannot be read");
        const std::string relative = it->path().lexically_relative(bundle).string();
        if (relative == kSealName || relative == kSignatureName) continue;
        entries.push_back(describeOne(bundle, relative));
    }
    // A failed `increment` leaves the end iterator behind, so the loop stops as if it were done.
    // Without this test, an unreadable folder would yield a shortened list.
    if (error) throw BundleSealError("The bundle \"" + bundle.string() + "\" cannot be read");
    // The iterator promises no order, while `parse` demands an ascending one.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return entries;
}

void BundleSeal::seal(const fs::path& bundle, const platform::Ed25519PrivateKey& key) {
    // `describe` may throw, and at this point neither seal file has been touched. It skips an
    // existing seal, so a bundle can be sealed again.
    const std::string text = format(describe(bundle));
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::ofstream(bundle / kSealPath, std::ios::binary | std::ios::trunc) << text;
    const auto signature = key.sign(bytes);
    std::ofstream(bundle / kSignaturePath, std::ios::binary | std::ios::trunc) << platform::encodeBase64(signature);
}

void BundleSeal::check(const fs::path& bundle, std::string_view publicKey) {
    struct stat info {};
    if (::lstat(bundle.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw BundleSealError("\"" + bundle.string() + "\" is not a folder");
    const auto sealBytes = readSmallFile(bundle / kSealPath, kMaxSealBytes, "seal");
    const auto signatureBytes = readSmallFile(bundle / kSignaturePath, 1024, "seal signature");
    const std::string_view signature(reinterpret_cast<const char*>(signatureBytes.data()), signatureBytes.size());
    if (!UpdateSignature::isValid(sealBytes, signature, publicKey))
        throw BundleSealError("The bundle's seal is not signed with this build's update key");
    const auto listed = parse(sealBytes);
    if (!listed) throw BundleSealError("The bundle's seal cannot be read");

    // The map points into `listed`, which must stay alive and unchanged until the end. Each entry
    // found on disk is erased once it matches, so whatever remains is listed but missing.
    std::map<std::string, const Entry*> expected;
    for (const Entry& entry : *listed) expected.emplace(entry.path, &entry);
    for (const Entry& found : describe(bundle)) {
        auto match = expected.find(found.path);
        if (match == expected.end()) throw BundleSealError("\"" + found.path + "\" is not in the bundle's seal");
        if (!(*match->second == found)) throw BundleSealError("\"" + found.path + "\" differs from the bundle's seal");
        expected.erase(match);
    }
    if (!expected.empty()) throw BundleSealError("\"" + expected.begin()->first + "\" is missing from the bundle");
}

}  // namespace vorlith
