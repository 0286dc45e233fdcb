/*
 * Answers one-off questions about a video file: its displayed size, its duration and a still at a
 * given time. Size and duration come out of one blocking GStreamer discovery, and the still comes
 * from a playbin that is paused, sought and torn down again. The load functions hand the same
 * blocking calls to runInBackground, trim the freed memory once the pipeline is gone, and pass the
 * result to the caller's callback. Failure is not reported as such: it comes out as an empty
 * optional or a duration of zero.
 */
#include "platform/media/GstLoopingPlayer.h"
#include "platform/media/GstSupport.h"

#include <gst/app/gstappsink.h>
#include <gst/pbutils/pbutils.h>
#include <gst/video/video.h>

#include <cmath>
#include <cstring>
#include <string_view>

namespace vorlith::platform {

namespace {

// Bounds a single wait, not a whole question: frameAt waits for the first frame, for the seek and
// for the sample, with up to ten seconds for each.
constexpr GstClockTime questionTimeout = 10 * GST_SECOND;

// The size is as displayed, after any quarter turn, and stays empty without a usable video stream.
// The duration is in seconds, with 0 for unknown.
struct DiscoveredVideo {
    std::optional<VideoTrackSize> size;
    double duration = 0;
};

// A quarter turn from the orientation tag swaps the displayed width and height.
bool turnsQuarter(const GstTagList* tags) {
    gchar* orientation = nullptr;
    if (!tags || !gst_tag_list_get_string(tags, GST_TAG_IMAGE_ORIENTATION, &orientation)) return false;
    // The values read like "rotate-90" or "flip-rotate-270", so the ending decides, mirrored or
    // not; "rotate-180" matches neither. The view points into the string freed below, so the
    // answer is worked out first.
    const std::string_view text(orientation);
    const bool quarter = text.ends_with("-90") || text.ends_with("-270");
    g_free(orientation);
    return quarter;
}

DiscoveredVideo discover(const std::filesystem::path& file) {
    DiscoveredVideo found;
    if (!gst::ready()) return found;
    const std::string uri = gst::uriOf(file.c_str());
    if (uri.empty()) return found;
    GError* error = nullptr;
    gst::Owned<GstDiscoverer> discoverer(gst_discoverer_new(questionTimeout, &error));
    // Back to null, because the same variable is passed to the discovery below and GLib wants an
    // empty error there.
    if (error) g_clear_error(&error);
    if (!discoverer) return found;
    // Both hook into the discoverer's "source-setup" signal, so they have to be connected before
    // the discovery starts.
    gst::holdDemuxersUntilLinked(discoverer.get());
    gst::limitDecoderThreads(discoverer.get());
    gst::Owned<GstDiscovererInfo> info(gst_discoverer_discover_uri(discoverer.get(), uri.c_str(), &error));
    if (error) g_clear_error(&error);
    // An info object also comes back for a discovery that timed out or lacked a plugin; whatever
    // it found by then is dropped.
    if (!info || gst_discoverer_info_get_result(info.get()) != GST_DISCOVERER_OK) return found;
    const GstClockTime length = gst_discoverer_info_get_duration(info.get());
    // Nanoseconds to seconds: 2,500,000,000 becomes 2.5. An unknown length is the largest 64-bit
    // value and would otherwise read as some 18 billion seconds.
    if (GST_CLOCK_TIME_IS_VALID(length)) found.duration = static_cast<double>(length) / 1e9;
    GList* streams = gst_discoverer_info_get_video_streams(info.get());
    if (streams) {
        // The first video stream speaks for the file.
        auto* video = GST_DISCOVERER_VIDEO_INFO(streams->data);
        const auto width = static_cast<std::int64_t>(gst_discoverer_video_info_get_width(video));
        const auto height = static_cast<std::int64_t>(gst_discoverer_video_info_get_height(video));
        const GstTagList* tags = gst_discoverer_stream_info_get_tags(GST_DISCOVERER_STREAM_INFO(video));
        // The file's own tags stand in when the stream has no tag list at all, not when its list
        // merely lacks an orientation.
        if (!tags) tags = gst_discoverer_info_get_tags(info.get());
        if (width > 0 && height > 0)
            found.size = turnsQuarter(tags) ? VideoTrackSize{height, width} : VideoTrackSize{width, height};
    }
    // Drops the stream infos as well, so `video` and the tags borrowed from it must not be used
    // after this.
    gst_discoverer_stream_info_list_free(streams);
    return found;
}

// Waits for the pipeline's next async-done; false on an error or after the time-out.
bool awaitAsyncDone(GstElement* pipeline) {
    gst::Owned<GstBus> bus(gst_element_get_bus(pipeline));
    for (;;) {
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus.get(), questionTimeout, static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR));
        if (!message) return false;
        const bool done = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ASYNC_DONE;
        // Compared while the message still exists. An async-done from some other element is passed
        // over and the wait starts again with a fresh time-out, whereas an error from any element
        // ends it.
        const bool ours = GST_MESSAGE_SRC(message) == GST_OBJECT(pipeline);
        gst_message_unref(message);
        if (!done) return false;
        if (ours) return true;
    }
}

}  // namespace

std::unique_ptr<LoopingPlayer> GstVideoPlayers::makePlayer() {
    return std::make_unique<GstLoopingPlayer>(scheduler_, output_);
}

// Blocks for a whole discovery, as durationOf does; asking for both opens the file twice.
std::optional<VideoTrackSize> GstVideoPlayers::trackSize(const std::filesystem::path& file) {
    return discover(file).size;
}

double GstVideoPlayers::durationOf(const std::filesystem::path& file) { return discover(file).duration; }

// Blocks until the frame is there or a step fails. The picture comes back upright and as RGBA.
std::optional<RgbaImage> GstVideoPlayers::frameAt(const std::filesystem::path& file, double seconds) {
    if (!gst::ready()) return std::nullopt;
    const std::string uri = gst::uriOf(file.c_str());
    if (uri.empty()) return std::nullopt;
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    GError* error = nullptr;
    // TRUE gives the bin a sink pad for playbin to link to. With sync=false the frame is not held
    // back until its time on the clock.
    GstElement* videoSink = gst_parse_bin_from_description(
        "videoflip video-direction=auto ! videoconvert ! appsink name=frames sync=false", TRUE, &error);
    if (error) g_clear_error(&error);
    if (!playbin || !videoSink) {
        // Either one may have been made without the other, and nothing else owns them yet.
        if (playbin) gst_object_unref(playbin);
        if (videoSink) gst_object_unref(videoSink);
        return std::nullopt;
    }
    // Takes over playbin's floating reference. The video sink's stays floating until playbin
    // adopts it through the "video-sink" property.
    gst::Owned<GstElement> pipeline(GST_ELEMENT(gst_object_ref_sink(playbin)));
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", nullptr);
    gst::Owned<GstElement> sink(gst_bin_get_by_name(GST_BIN(videoSink), "frames"));
    // Makes videoconvert deliver RGBA, so that rows can be copied below without conversion.
    g_object_set(sink.get(), "caps", caps, nullptr);
    gst_caps_unref(caps);
    gst::holdDemuxersUntilLinked(GST_BIN(playbin));
    gst::limitDecoderThreads(GST_BIN(playbin));
    // Video only: a still needs no sound.
    g_object_set(playbin, "uri", uri.c_str(), "flags", 0x1 | 0x40, "video-sink", videoSink, nullptr);

    std::optional<RgbaImage> image;
    // Every exit from here on goes through this: GStreamer wants a pipeline in the NULL state
    // before its last reference goes. After a failure the image is simply still empty.
    const auto finish = [&] {
        gst_element_set_state(playbin, GST_STATE_NULL);
        return std::move(image);
    };
    // Pausing decodes up to a first frame. Its async-done must be taken off the bus before the
    // seek, or the wait after the seek would mistake it for its own.
    if (gst_element_set_state(playbin, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE || !awaitAsyncDone(playbin))
        return finish();
    // 1.5 becomes 1,500,000,000 ns, and a negative time becomes the start.
    const auto at = static_cast<GstClockTime>(std::llround(std::max(seconds, 0.0) * 1e9));
    // The flush discards the first frame and brings a second async-done; the accurate flag decodes
    // on from the key frame to the time asked for.
    if (!gst_element_seek_simple(playbin, GST_FORMAT_TIME,
                                 static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), at) ||
        !awaitAsyncDone(playbin))
        return finish();
    GstSample* sample = gst_app_sink_try_pull_preroll(GST_APP_SINK(sink.get()), questionTimeout);
    if (!sample) return finish();
    GstVideoInfo info;
    GstVideoFrame frame;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
        gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        image = RgbaImage::create(GST_VIDEO_FRAME_WIDTH(&frame), GST_VIDEO_FRAME_HEIGHT(&frame));
        if (image) {
            const auto* source = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
            // The stride steps through the source, whose rows may be padded, while the image's own
            // row length sets how much is copied.
            const auto stride = static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
            for (std::int64_t y = 0; y < image->height(); ++y)
                std::memcpy(image->row(y).data(), source + stride * static_cast<std::size_t>(y), image->bytesPerRow());
        }
        gst_video_frame_unmap(&frame);
    }
    gst_sample_unref(sample);
    return finish();
}

// The path is captured by value, since the caller's reference may be gone when the worker runs.
void GstVideoPlayers::loadTrackSize(const std::filesystem::path& file,
                                    std::function<void(std::optional<VideoTrackSize>)> done) {
    runInBackground(
        workers_, scheduler_, TaskPriority::userInitiated,
        [file] {
            auto size = trackSize(file);
            // Trimmed after trackSize has returned, because its discoverer has released its memory
            // by then.
            gst::returnFreedMemory();
            return size;
        },
        [done = std::move(done)](BackgroundResult<std::optional<VideoTrackSize>>& result) {
            // A task that brought no value looks to the caller like a file without a video track.
            done(result.hasValue() ? result.value() : std::nullopt);
        });
}

void GstVideoPlayers::loadDuration(const std::filesystem::path& file, std::function<void(double)> done) {
    runInBackground(
        workers_, scheduler_, TaskPriority::userInitiated,
        [file] {
            const double duration = durationOf(file);
            gst::returnFreedMemory();
            // Zero stands for both an unknown length and a failure.
            return duration;
        },
        [done = std::move(done)](BackgroundResult<double>& result) { done(result.hasValue() ? result.value() : 0.0); });
}

void GstVideoPlayers::imageAt(const std::filesystem::path& file, double seconds,
                              std::function<void(std::optional<RgbaImage>)> done) {
    runInBackground(
        workers_, scheduler_, TaskPriority::userInitiated,
        [file, seconds] {
            auto image = frameAt(file, seconds);
            gst::returnFreedMemory();
            return image;
        },
        [done = std::move(done)](BackgroundResult<std::optional<RgbaImage>>& result) {
            // Moved out of the result, which spares a copy of the pixels.
            done(result.hasValue() ? std::move(result.value()) : std::nullopt);
        });
}

}  // namespace vorlith::platform
