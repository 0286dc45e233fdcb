#include "app/model/AppModel.h"

#include <algorithm>

namespace vorlith {

void AppModel::refreshItems() {
    auto list = library_.items();
    std::reverse(list.begin(), list.end());
    items.set(std::move(list));
}

}  // namespace vorlith
