#include "app/model/AppModel.h"

namespace vorlith {

std::optional<LiveScene> AppModel::liveScene(const WallpaperItem&) const { return std::nullopt; }

}  // namespace vorlith
