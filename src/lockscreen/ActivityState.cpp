/*
 * Sorts a case name into one of two states by a substring search, so an empty or unknown name
 * counts as active.
 */
#include "lockscreen/ActivityState.h"

namespace vorlith {

ActivityState activityStateFromCaseName(std::string_view caseName) {
    return caseName.find("suspended") != std::string_view::npos ? ActivityState::suspended : ActivityState::active;
}

}  // namespace vorlith
