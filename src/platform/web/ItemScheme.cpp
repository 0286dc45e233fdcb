#include "platform/web/ItemScheme.h"

#include "platform/crypto/Sha256.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace vorlith::platform {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Nothing for a malformed escape or an escaped NUL.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hexValue(text[i + 1]);
        int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (decoded.find('\0') != std::string::npos) return std::nullopt;
    return decoded;
}

std::string percentEncoded(std::string_view path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded.push_back('%');
            encoded.push_back(digits[c >> 4]);
            encoded.push_back(digits[c & 15]);
        }
    }
    return encoded;
}

bool isBelow(const std::filesystem::path& root, const std::filesystem::path& path) {
    std::vector<std::filesystem::path> rootParts;
    for (const auto& part : root)
        if (!part.empty()) rootParts.push_back(part);
    std::vector<std::filesystem::path> pathParts;
    for (const auto& part : path)
        if (!part.empty()) pathParts.push_back(part);
    return pathParts.size() > rootParts.size() && std::equal(rootParts.begin(), rootParts.end(), pathParts.begin());
}

}  // namespace

std::string ItemScheme::add(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
    if (error) resolved = folder.lexically_normal();
    const std::string text = resolved.string();
    const auto digest = Sha256::digest({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    // Hosts stay stable across runs, so a page keeps its origin and what it stored there.
    std::string host = Sha256::hex(digest).substr(0, 32);
    Entry& entry = folders_[host];
    entry.folder = resolved;
    ++entry.users;
    return host;
}

void ItemScheme::remove(const std::string& host) {
    auto found = folders_.find(host);
    if (found == folders_.end()) return;
    if (--found->second.users <= 0) folders_.erase(found);
}

std::optional<std::string> ItemScheme::address(const std::string& host, const std::filesystem::path& file) const {
    auto found = folders_.find(host);
    if (found == folders_.end()) return std::nullopt;
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(file, error);
    if (error || !isBelow(found->second.folder, resolved)) return std::nullopt;
    std::filesystem::path relative = resolved.lexically_relative(found->second.folder);
    return std::string(name) + "://" + host + "/" + percentEncoded(relative.generic_string());
}

ItemScheme::Answer ItemScheme::answer(std::string_view address) const {
    const Answer forbidden{Status::forbidden, std::nullopt};
    const std::string prefix = std::string(name) + "://";
    if (address.substr(0, prefix.size()) != prefix) return forbidden;
    address.remove_prefix(prefix.size());
    std::size_t slash = address.find('/');
    if (slash == std::string_view::npos) return forbidden;
    auto found = folders_.find(std::string(address.substr(0, slash)));
    if (found == folders_.end()) return forbidden;
    std::string_view path = address.substr(slash + 1);
    // The query and fragment name no file.
    path = path.substr(0, path.find_first_of("?#"));
    return answerInside(found->second.folder, path);
}

ItemScheme::Answer ItemScheme::answerInside(const std::filesystem::path& folder, std::string_view encodedPath) {
    const Answer forbidden{Status::forbidden, std::nullopt};
    const Answer notFound{Status::notFound, std::nullopt};
    std::optional<std::string> path = percentDecoded(encodedPath);
    if (!path) return forbidden;
    std::filesystem::path relative;
    std::size_t start = 0;
    while (start <= path->size()) {
        std::size_t end = path->find('/', start);
        if (end == std::string::npos) end = path->size();
        std::string_view segment(path->data() + start, end - start);
        if (segment == "." || segment == "..") return forbidden;
        if (!segment.empty()) relative /= std::filesystem::path(segment);
        start = end + 1;
    }
    if (relative.empty()) return notFound;
    std::error_code error;
    const std::filesystem::path root = std::filesystem::canonical(folder, error);
    if (error) return notFound;
    // Resolved as far as it exists, so a link that leads out is refused as such even when
    // its target is missing.
    std::filesystem::path resolved = std::filesystem::weakly_canonical(root / relative, error);
    // A link whose target is missing is not resolved by that: follow it by hand, so a link
    // out of the folder is told from a missing file.
    for (int hops = 0; !error && hops < 40; ++hops) {
        std::error_code statusError;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(resolved, statusError))) break;
        const auto target = std::filesystem::read_symlink(resolved, error);
        if (!error) resolved = std::filesystem::weakly_canonical(resolved.parent_path() / target, error);
    }
    if (error) return notFound;
    if (!isBelow(root, resolved)) return forbidden;
    if (!std::filesystem::is_regular_file(resolved, error)) return notFound;
    return Answer{Status::ok, resolved};
}

}  // namespace vorlith::platform
