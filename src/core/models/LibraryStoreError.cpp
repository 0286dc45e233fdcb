/*
 * Builds the store's refusal error, pairing a translated message that contains the path with the
 * path itself.
 */
#include "core/models/LibraryStoreError.h"

#include "platform/i18n/Localization.h"

namespace vorlith {

LibraryStoreError::LibraryStoreError(Kind kind, std::string path, const std::string& description)
    : Error(description), kind_(kind), path_(std::move(path)) {}

LibraryStoreError LibraryStoreError::outsideLibrary(std::string path) {
    // Made before the path is moved into the error, which may leave it empty.
    std::string description = tr("拒绝删除壁纸库以外的路径：%@", path);
    return LibraryStoreError(Kind::outsideLibrary, std::move(path), description);
}

}  // namespace vorlith
