#pragma once

#include "core/import/FileClassifier.h"
#include "core/models/WallpaperItem.h"
#include "core/we/WEProject.h"
#include "platform/values/Uuid.h"

#include <filesystem>
#include <optional>

namespace vorlith {

// One entry waiting for the import worker.
struct QueuedFile {
    Uuid id;                         // the id of the job this entry runs
    std::filesystem::path original;  // as handed in
    std::filesystem::path source;    // after link resolution: what is imported
    ImportKind kind = ImportKind::unsupported;
    std::optional<WEProject> project;            // a workshop entry's project
    std::optional<Uuid> batchID;                 // the workshop batch it belongs to
    std::optional<WallpaperItem> convertedItem;  // set for the conversion of a library item
};

}  // namespace vorlith
