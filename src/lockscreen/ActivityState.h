#pragma once

#include <string_view>

namespace vorlith {

// Whether the system shows a surface actively or holds it suspended.
enum class ActivityState { active, suspended };

// `suspended` when the system's case name contains "suspended" (case-sensitive), so
// variants of the name the system may add later still count; `active` otherwise.
ActivityState activityStateFromCaseName(std::string_view caseName);

}  // namespace vorlith
