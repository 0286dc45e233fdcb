#pragma once

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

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

// decodebin starts a demuxer that reads the file on a thread of its own while it is still
// linking it, and drops the errors the demuxer posts in that moment: now and then a damaged
// file then neither opens nor fails. From this call on, every demuxer that a decodebin inside
// `bin` links waits at its first read until the linking has finished. Call it before the bin
// leaves the NULL state; calling it again does nothing.
void holdDemuxersUntilLinked(GstBin* bin);
// The same for the pipelines a discoverer makes.
void holdDemuxersUntilLinked(GstDiscoverer* discoverer);

// libav's decoders start a thread for every core, and each thread keeps pictures of its
// own: on a machine with many cores that is most of a player's memory. From this call on,
// every libav decoder in `bin` runs with a few threads, enough for its picture size at
// real time and beyond.
void limitDecoderThreads(GstBin* bin);
// The same for the pipelines a discoverer makes.
void limitDecoderThreads(GstDiscoverer* discoverer);

// Gives the memory a finished one-off pipeline freed back to the system: the C library's
// allocator keeps it otherwise, in the arenas of the threads that decoded.
void returnFreedMemory();

// "file://…" for a path, or empty when it cannot be made into one.
std::string uriOf(const char* path);

}  // namespace vorlith::platform::gst
