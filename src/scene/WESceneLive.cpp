#include "scene/WESceneLive.h"

namespace vorlith {

bool WESceneLive::write(const Value& value, std::int64_t object, const std::string& path) {
    auto [found, added] = values.try_emplace(Key{object, path}, value);
    if (added) return true;
    if (found->second == value) return false;
    found->second = value;
    return true;
}

std::optional<std::int64_t> WESceneLive::slot(std::int64_t object, const std::string& path) const {
    const auto found = slotIndex.find(Key{object, path});
    if (found == slotIndex.end()) return std::nullopt;
    return found->second;
}

}  // namespace vorlith
