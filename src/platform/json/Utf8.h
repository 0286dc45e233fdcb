#pragma once
// Moved to platform/base; kept until every includer has moved.
#include "platform/base/Utf8.h"
