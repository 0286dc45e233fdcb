#pragma once

// Value resolution lives with the item formats so that the particle reader, which sits
// below the scene engine, resolves bindings with the very same rules.
#include "core/we/WESceneValues.h"
