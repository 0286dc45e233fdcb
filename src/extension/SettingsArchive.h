#pragma once

#include "extension/PrivateTypes.h"
#include "extension/WallpaperSettingsViewModels.h"
#include "platform/xpc/XpcValue.h"

#include <optional>
#include <string_view>

namespace vorlith {

// The tiles as the object the agent receives: an instance of its settings class holding the
// keyed tree under one entry.
namespace SettingsArchive {

inline constexpr std::string_view systemClassName = "WallpaperSettingsViewModelsXPC";
inline constexpr std::string_view entryKey = "WallpaperSettingsViewModels";

// Nothing when the agent's side has no such class.
std::optional<platform::XpcValue> xpcObject(const WallpaperSettingsViewModels& models,
                                            const PrivateTypes::ClassLookup& known = PrivateTypes::linkKnows);

}  // namespace SettingsArchive

}  // namespace vorlith
