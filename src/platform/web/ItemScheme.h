#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorlith::platform {

// The URI scheme item pages are served through, in place of file: addresses. An address
// names a folder by an opaque host and a file inside it by its path:
// vorlith-item://<host>/<path>. Nothing outside the folder can be named: the path is
// percent-decoded, "." and ".." segments and NUL bytes are refused, symbolic links are
// resolved and the resolved file must lie below the folder's resolved path.
class ItemScheme {
public:
    static constexpr std::string_view name = "vorlith-item";

    // Gives `folder` a host (the same one each time for one folder) and returns it.
    std::string add(const std::filesystem::path& folder);
    void remove(const std::string& host);

    // The address of `file` when it lies inside the folder of `host`.
    std::optional<std::string> address(const std::string& host, const std::filesystem::path& file) const;

    // How a request is answered: with a file, or refused the way a web server refuses, so
    // the page sees a response (and a frame its load event) either way.
    enum class Status { ok = 200, forbidden = 403, notFound = 404 };
    struct Answer {
        Status status = Status::notFound;
        std::optional<std::filesystem::path> file;  // set for `ok` only
    };

    // The regular file an address of this scheme names, or nothing.
    std::optional<std::filesystem::path> resolve(std::string_view address) const { return answer(address).file; }
    // The same, with why it is refused: `forbidden` for what would reach outside the folder
    // (".." segments, a link that leads out, another folder's host), `notFound` for what
    // does not exist there or is no regular file.
    Answer answer(std::string_view address) const;

    // The file a percent-encoded request path names inside `folder`, or nothing.
    static std::optional<std::filesystem::path> resolveInside(const std::filesystem::path& folder,
                                                              std::string_view encodedPath) {
        return answerInside(folder, encodedPath).file;
    }
    static Answer answerInside(const std::filesystem::path& folder, std::string_view encodedPath);

private:
    struct Entry {
        std::filesystem::path folder;
        int users = 0;
    };
    std::map<std::string, Entry> folders_;
};

}  // namespace vorlith::platform
