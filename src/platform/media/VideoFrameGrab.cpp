/*
 * Gets one RGBA picture out of a video with a playbin pipeline that is paused and never played.
 * The pipeline first prerolls at the start; if the duration is known, an accurate seek moves it
 * and it prerolls again. The sample then waiting in the appsink is copied into an image of its
 * own. Each wait is bounded by the same time-out, and a failed one ends the call with no picture.
 */
#include "platform/media/VideoFrameGrab.h"

#include "platform/media/GstSupport.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstring>

namespace vorlith::platform {

namespace {

// A broken or endless file must not hold the import worker for ever.
constexpr GstClockTime stateTimeout = 10 * GST_SECOND;

// GStreamer wants an element in the NULL state before its last reference goes, so the order here
// matters. As the deleter it also covers the early returns in `grab`.
struct PipelineStop {
    void operator()(GstElement* pipeline) const {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
};

// Waits for a pending state change; a time-out or a failure both give false. A flushing seek makes
// the sink lose its preroll, so this is needed after the seek as well as after pausing.
bool prerolled(GstElement* pipeline) {
    return gst_element_get_state(pipeline, nullptr, nullptr, stateTimeout) == GST_STATE_CHANGE_SUCCESS;
}

std::optional<RgbaImage> pictureOf(GstSample* sample) {
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)) return std::nullopt;
    auto image = RgbaImage::create(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
    if (!image) return std::nullopt;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) return std::nullopt;
    const auto* pixels = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const auto stride = static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
    // Rows in the buffer may be padded: row y starts at y * stride, while only the image's own row
    // length is copied.
    for (std::int64_t y = 0; y < image->height(); ++y) {
        auto row = image->row(y);
        std::memcpy(row.data(), pixels + static_cast<std::size_t>(y) * stride, row.size());
    }
    gst_video_frame_unmap(&frame);
    return image;
}

std::optional<RgbaImage> grab(const std::filesystem::path& file) {
    if (!gst::ready()) return std::nullopt;
    const auto uri = gst::uriOf(file.c_str());
    if (uri.empty()) return std::nullopt;
    std::unique_ptr<GstElement, PipelineStop> pipeline(gst_element_factory_make("playbin", nullptr));
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    GstElement* flip = gst_element_factory_make("videoflip", nullptr);
    GstElement* audio = gst_element_factory_make("fakesink", nullptr);
    if (!pipeline || !sink || !flip || !audio) {
        // New elements carry a floating reference that nobody owns yet: sinking it first makes the
        // unref free them.
        for (auto* element : {sink, flip, audio}) {
            if (element) gst_object_unref(gst_object_ref_sink(element));
        }
        return std::nullopt;
    }
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=RGBA");
    g_object_set(sink, "caps", caps, "sync", FALSE, nullptr);
    gst_caps_unref(caps);
    // Turns the picture as the stream's orientation tag asks.
    g_object_set(flip, "video-direction", GST_VIDEO_ORIENTATION_AUTO, nullptr);
    gst::holdDemuxersUntilLinked(GST_BIN(pipeline.get()));
    gst::limitDecoderThreads(GST_BIN(pipeline.get()));
    g_object_set(pipeline.get(), "uri", uri.c_str(), "video-sink", sink, "video-filter", flip, "audio-sink", audio,
                 nullptr);
    gst_element_set_state(pipeline.get(), GST_STATE_PAUSED);
    if (!prerolled(pipeline.get())) return std::nullopt;

    gint64 duration = -1;
    if (gst_element_query_duration(pipeline.get(), GST_FORMAT_TIME, &duration) && duration > 0) {
        // Times are in nanoseconds: 5 s gives 0.5 s, 60 s is capped at 1 s. A refused seek leaves
        // the first frame in place.
        const gint64 at = std::min<gint64>(duration / 10, GST_SECOND);
        if (at > 0 &&
            gst_element_seek_simple(pipeline.get(), GST_FORMAT_TIME,
                                    static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), at)) {
            if (!prerolled(pipeline.get())) return std::nullopt;
        }
    }
    GstSample* sample = gst_app_sink_try_pull_preroll(GST_APP_SINK(sink), stateTimeout);
    if (!sample) return std::nullopt;
    auto picture = pictureOf(sample);
    gst_sample_unref(sample);
    return picture;
}

}  // namespace

std::optional<RgbaImage> grabVideoFrame(const std::filesystem::path& file) {
    auto picture = grab(file);
    // By now `grab` has returned and its pipeline is gone.
    gst::returnFreedMemory();
    return picture;
}

}  // namespace vorlith::platform
