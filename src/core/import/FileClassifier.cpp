/*
 * Decides how a path is imported from one file system query and the lowercased extension of its
 * last component. The checks run from the most special to the most general: the package extension,
 * then folders, then the extension tables. What matches none of them, or cannot be queried, is
 * unsupported.
 */
#include "core/import/FileClassifier.h"

#include "platform/base/Text.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

namespace vorlith {

namespace {

constexpr std::array<std::string_view, 3> videoExtensions = {"mp4", "m4v", "mov"};
constexpr std::array<std::string_view, 14> transcodeExtensions = {"webm", "mkv",  "avi", "flv",  "wmv", "ogv", "ogg",
                                                                  "mpg",  "mpeg", "ts",  "m2ts", "mts", "3gp", "asf"};
constexpr std::array<std::string_view, 9> imageExtensions = {"jpg",  "jpeg", "png", "heic", "heif",
                                                             "webp", "tiff", "tif", "bmp"};
constexpr std::array<std::string_view, 2> webExtensions = {"html", "htm"};

// Compares exactly, so the caller must pass the extension in lower case and without its dot.
template <std::size_t Size>
bool contains(const std::array<std::string_view, Size>& set, std::string_view extension) {
    return std::find(set.begin(), set.end(), extension) != set.end();
}

}  // namespace

std::string FileClassifier::lastComponent(const std::filesystem::path& path) {
    auto name = path.filename();
    // "/a/site/" has an empty filename, so the name comes from its parent path "/a/site" and is
    // "site". For "/" the parent is the path itself, and the name stays empty.
    if (name.empty() && path.has_parent_path() && path.parent_path() != path) name = path.parent_path().filename();
    return name.string();
}

std::string FileClassifier::pathExtension(const std::filesystem::path& path) {
    const auto name = lastComponent(path);
    const auto dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension.
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

ImportKind FileClassifier::classify(const std::filesystem::path& path) {
    std::error_code error;
    // Follows symbolic links: the target decides whether it is a folder, the link's own name gives
    // the extension.
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) return ImportKind::unsupported;
    const auto extension = platform::asciiLowercased(pathExtension(path));
    // Must come before the folder check, because a scene package may be a folder too.
    if (extension == "pkg") return ImportKind::scenePackage;
    if (std::filesystem::is_directory(status)) return ImportKind::webFolder;
    if (contains(videoExtensions, extension)) return ImportKind::video;
    if (contains(transcodeExtensions, extension)) return ImportKind::videoNeedsTranscode;
    if (contains(imageExtensions, extension)) return ImportKind::image;
    if (extension == "gif" || extension == "apng") return ImportKind::gif;
    if (contains(webExtensions, extension)) return ImportKind::webFile;
    if (extension == "zip") return ImportKind::zip;
    return ImportKind::unsupported;
}

}  // namespace vorlith
