#pragma once

#include "platform/base/Error.h"

#include <string>

namespace vorlith {

// A refusal of the library store. Its one case: a folder to delete that is not a direct
// child of the "Wallpapers" folder. The description is the user-visible text.
class LibraryStoreError : public Error {
public:
    enum class Kind { outsideLibrary };

    static LibraryStoreError outsideLibrary(std::string path);

    Kind kind() const { return kind_; }
    // The refused path, as it was handed over.
    const std::string& path() const { return path_; }

private:
    LibraryStoreError(Kind kind, std::string path, const std::string& description);

    Kind kind_;
    std::string path_;
};

}  // namespace vorlith
