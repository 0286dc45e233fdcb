#pragma once

// Moved to lockscreen/LockScreenManifestTestSupport.h; this name stays only until the last
// includer (FakeAppServices.h) is updated.
#include "lockscreen/LockScreenManifestTestSupport.h"
