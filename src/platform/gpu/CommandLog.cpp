/*
 * Joins the recorded lines into one string; an empty log gives an empty string.
 */
#include "platform/gpu/CommandLog.h"

namespace vorlith::platform::gpu {

std::string CommandLog::text() const {
    std::string text;
    for (const std::string& line : lines_) {
        text += line;
        text += '\n';
    }
    return text;
}

}  // namespace vorlith::platform::gpu
