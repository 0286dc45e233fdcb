#include "app/model/AppModel.h"

namespace vorlith {

std::map<std::string, WEValue> AppModel::weValues(const WallpaperItem& item) const {
    return weProperties_.values(item.id);
}

}  // namespace vorlith
