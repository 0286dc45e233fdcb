#pragma once

#include <string>

namespace vorlith::platform {

// A number written into a script with exactly `decimals` digits after a point, whatever the
// process's locale (GTK sets the user's, where printf would write "0,500"); a value that
// is not finite is written as 0.
std::string scriptNumber(double value, int decimals);

}  // namespace vorlith::platform
