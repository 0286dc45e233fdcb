#pragma once

#include <gst/gst.h>

#include <memory>
#include <string>

namespace vorlith::platform::gst {

// GStreamer initialised once for the process; false when it cannot start. The first call
// also chooses between hardware (VA-API) and software decoding and logs the choice.
bool ready();

struct ObjectUnref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, ObjectUnref>;

// "file://…" for a path, or empty when it cannot be made into one.
std::string uriOf(const char* path);

}  // namespace vorlith::platform::gst
