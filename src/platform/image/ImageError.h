#pragma once

#include "platform/base/Error.h"

namespace vorlith::platform {

// An encoded image that cannot be read or decoded: broken data, an unsupported kind, or a
// picture larger than the decoder's limits.
class ImageError : public Error {
public:
    using Error::Error;
};

}  // namespace vorlith::platform
