#pragma once

#include <filesystem>
#include <string>

namespace vorlith {

// How an imported path is prepared. Never written to a file.
enum class ImportKind { video, videoNeedsTranscode, image, gif, webFolder, webFile, zip, scenePackage, unsupported };

// Sorts a path into an `ImportKind` by its name and whether it is a folder; never opens
// the content. Thread-safe.
class FileClassifier {
public:
    static ImportKind classify(const std::filesystem::path& path);

    // The text after the last dot of the last component, as written; empty when there is
    // none. A trailing slash does not hide the last component.
    static std::string pathExtension(const std::filesystem::path& path);
    static std::string lastComponent(const std::filesystem::path& path);
};

}  // namespace vorlith
