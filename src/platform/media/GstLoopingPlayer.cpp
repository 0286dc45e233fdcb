#include "platform/media/GstLoopingPlayer.h"

#include "platform/media/EditedPlayback.h"
#include "platform/media/GstSupport.h"
#include "platform/media/GstVideoWindow.h"
#include "platform/movie/VideoEditList.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

namespace vorlith::platform {

namespace {

// playbin's flags: video and audio, volume applied in software, and no converters of its
// own in the video path: ours converts once, straight into the layer's format.
constexpr guint playbinFlags = 0x1 | 0x2 | 0x10 | 0x40;
constexpr std::size_t recycledBitmaps = 3;
constexpr std::chrono::nanoseconds maxLateness = std::chrono::milliseconds(20);

// Sends `seek` upstream from the video sink's pad rather than through the pipeline, which
// would hold the pipeline's state lock while the demuxer finishes pushing: a demuxer that
// reached the end during preroll pushes into a paused sink, and the main thread could then
// never start the pipeline playing.
void pushSeek(GstElement* pipeline, GstEvent* seek) {
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "frames");
    GstPad* pad = sink ? gst_element_get_static_pad(sink, "sink") : nullptr;
    if (pad)
        gst_pad_push_event(pad, seek);
    else
        gst_event_unref(seek);
    if (pad) gst_object_unref(pad);
    if (sink) gst_object_unref(sink);
}

// Sends the pipeline back to the start of the file.
void seekToStart(GstElement* pipeline, GstSeekFlags flags) {
    pushSeek(pipeline, gst_event_new_seek(1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_NONE,
                                          GST_CLOCK_TIME_NONE));
}

// Puts `segment` in place of the segment event a probe holds, keeping its sequence number.
void replaceSegment(GstPadProbeInfo* info, const GstSegment& segment) {
    GstEvent* old = GST_PAD_PROBE_INFO_EVENT(info);
    GstEvent* replacement = gst_event_new_segment(&segment);
    gst_event_set_seqnum(replacement, gst_event_get_seqnum(old));
    gst_event_unref(old);
    GST_PAD_PROBE_INFO_DATA(info) = replacement;
}

GstClockTime nanosecondsOf(double seconds) {
    return seconds <= 0 ? 0 : static_cast<GstClockTime>(std::llround(seconds * 1e9));
}

// Hides the file's edit lists from the demuxer: every buffer it pulls reads as the
// patches say, so it plays the tracks' media as stored.
GstPadProbeReturn hideEditLists(GstPad*, GstPadProbeInfo* info, gpointer data) {
    const auto& patches = *static_cast<const std::vector<VideoEditList::Patch>*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || !GST_BUFFER_OFFSET_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
    const std::uint64_t start = GST_BUFFER_OFFSET(buffer);
    const std::uint64_t end = start + gst_buffer_get_size(buffer);
    for (const auto& patch : patches) {
        const std::uint64_t patchEnd = patch.offset + patch.bytes.size();
        if (patchEnd <= start || patch.offset >= end) continue;
        buffer = gst_buffer_make_writable(buffer);
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
        for (std::uint64_t at = std::max(patch.offset, start); at < std::min(patchEnd, end); ++at)
            gst_buffer_fill(buffer, at - start, &patch.bytes[at - patch.offset], 1);
    }
    return GST_PAD_PROBE_OK;
}

}  // namespace

// What the streaming threads share with the player. `owner` is read and cleared on the
// main thread only, so a task posted by a pipeline that has been closed does nothing.
struct GstLoopingPlayer::Pipeline : std::enable_shared_from_this<GstLoopingPlayer::Pipeline> {
    explicit Pipeline(Scheduler& scheduler) : scheduler(scheduler) {}
    ~Pipeline() {
        if (newest) gst_sample_unref(newest);
        if (playbin) gst_object_unref(playbin);
    }

    Scheduler& scheduler;
    GstLoopingPlayer* owner = nullptr;
    GstElement* playbin = nullptr;
    std::mutex mutex;
    GstSample* newest = nullptr;
    bool framePosted = false;
    // Drawing into a window: the main thread waits to hear of the next picture.
    std::atomic<bool> pictureWanted = true;
    // The segments the video sink has seen since the last flush, latest last: they turn
    // running time into the item's time across loop seams.
    std::vector<GstSegment> segments;
    std::optional<guint64> shownSegmentBase;
    std::optional<guint64> shownSegmentTime;
    FrameTap tap;
    FrameTimeTap timeTap;
    // The length of one pass in stream time, once known: each pass after the first starts
    // that much later in running time than the one before.
    std::optional<guint64> passLength;
    // What each of the demuxer's streams has sent since its last flush: the segment as the
    // demuxer made it and as it was passed on.
    struct Timeline {
        std::optional<GstSegment> sent;
        std::optional<GstSegment> given;
    };
    std::map<const GstPad*, Timeline> timelines;

    // A file whose edit list the demuxer would not follow is played stretch by stretch:
    // the demuxer sees no edit list, and each stretch is a segment seek of its own in media
    // time, placed on the running timeline where the list puts it.
    EditedPlayback edited{{}, 0};
    std::vector<VideoEditList::Patch> hidingPatches;

    bool playsEdits() const { return !edited.empty(); }
    // A seek of the demuxer for `seek`, remembered as the one playing, so that the segments
    // it brings are placed and its end leads on to the next stretch. With `mutex` held.
    GstEvent* editSeekLocked(const EditedPlayback::Seek& seek, GstSeekFlags flags);
    // Where a stretch's segment goes on the running timeline. With `mutex` held.
    GstSegment placeEdit(const GstSegment& segment, guint32 seqnum) const {
        const EditedPlayback::Placement placement = edited.place(seqnum, segment.start);
        GstSegment placed = segment;
        placed.base = placement.base;
        // Stream time is the track's own time, so the item's time reads straight from it.
        placed.time = placement.time;
        return placed;
    }

    // Places a segment on the running timeline. A demuxer looping by segment seeks starts
    // each pass where its last frame began rather than where it ends, which cuts the last
    // frame of every pass short; so running time is worked out here from stream time
    // alone: a segment goes on where the one before it reaches its stream time, and a pass
    // (stream time going back) goes on where the one before ends. It is done where the
    // segments leave the demuxer, so decoders, their QoS and the sinks all see one timeline.
    // Called with `mutex` held.
    GstSegment place(Timeline& timeline, const GstSegment& segment);

    // Places the segments of every stream the demuxer `element` makes.
    static void watchDemuxer(GstBin*, GstBin*, GstElement* element, gpointer data);

    // Keeps `sample` as the newest frame, dropping one the main thread has not taken yet,
    // and asks the main thread to show it. Called with `mutex` held.
    void offerLocked(GstSample* sample);

    template <typename Action>
    void toMain(Action action) {
        scheduler.post([self = shared_from_this(), action] {
            if (self->owner) action(*self->owner);
        });
    }
};

GstSegment GstLoopingPlayer::Pipeline::place(Timeline& timeline, const GstSegment& segment) {
    GstSegment placed = segment;
    if (timeline.sent && timeline.given && passLength && segment.format == GST_FORMAT_TIME && segment.rate == 1.0 &&
        timeline.given->rate == 1.0) {
        const GstSegment& before = *timeline.given;
        if (gst_segment_is_equal(&segment, &*timeline.sent)) {
            placed.base = before.base;  // the same segment again
        } else {
            const bool nextPass = segment.time <= before.time;
            const auto reached = static_cast<gint64>(before.base) + (nextPass ? static_cast<gint64>(*passLength) : 0) +
                                 static_cast<gint64>(segment.time) - static_cast<gint64>(before.time);
            placed.base = static_cast<guint64>(std::max<gint64>(reached, 0));
        }
    }
    timeline.sent = segment;
    timeline.given = placed;
    return placed;
}

GstEvent* GstLoopingPlayer::Pipeline::editSeekLocked(const EditedPlayback::Seek& seek, GstSeekFlags flags) {
    GstEvent* event = gst_event_new_seek(1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, nanosecondsOf(seek.from),
                                         GST_SEEK_TYPE_SET, nanosecondsOf(seek.to));
    edited.sent(gst_event_get_seqnum(event), seek);
    return event;
}

void GstLoopingPlayer::Pipeline::watchDemuxer(GstBin*, GstBin*, GstElement* element, gpointer data) {
    const char* kind = gst_element_class_get_metadata(GST_ELEMENT_GET_CLASS(element), GST_ELEMENT_METADATA_KLASS);
    if (!kind || !std::strstr(kind, "Demux")) return;
    auto& shared = *static_cast<Pipeline*>(data);
    if (!shared.hidingPatches.empty()) {
        if (GstPad* sink = gst_element_get_static_pad(element, "sink")) {
            gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, hideEditLists, &shared.hidingPatches, nullptr);
            gst_object_unref(sink);
        }
    }
    g_signal_connect(
        element, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer shared) {
            if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
            gst_pad_add_probe(
                pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                [](GstPad* source, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
                    auto& pipeline = *static_cast<Pipeline*>(data);
                    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
                    std::lock_guard lock(pipeline.mutex);
                    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
                        pipeline.timelines.erase(source);
                    } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
                        const GstSegment* segment = nullptr;
                        gst_event_parse_segment(event, &segment);
                        if (segment && segment->format == GST_FORMAT_TIME)
                            replaceSegment(info, pipeline.playsEdits()
                                                     ? pipeline.placeEdit(*segment, gst_event_get_seqnum(event))
                                                     : pipeline.place(pipeline.timelines[source], *segment));
                    }
                    return GST_PAD_PROBE_OK;
                },
                shared, nullptr);
        }),
        data);
}

void GstLoopingPlayer::Pipeline::offerLocked(GstSample* sample) {
    if (newest) gst_sample_unref(newest);
    newest = sample;
    if (framePosted) return;
    framePosted = true;
    toMain([](GstLoopingPlayer& player) { player.showNewestFrame(); });
}

GstLoopingPlayer::GstLoopingPlayer(Scheduler& scheduler, VideoOutput output)
    : scheduler_(scheduler), output_(output), layer_(std::make_shared<Layer>()) {}

GstLoopingPlayer::~GstLoopingPlayer() { closePipeline(); }

void GstLoopingPlayer::setFrameTap(FrameTap tap) {
    frameTap_ = std::move(tap);
    if (pipeline_) {
        std::lock_guard lock(pipeline_->mutex);
        pipeline_->tap = frameTap_;
    }
}

void GstLoopingPlayer::setFrameTimeTap(FrameTimeTap tap) {
    frameTimeTap_ = std::move(tap);
    if (pipeline_) {
        std::lock_guard lock(pipeline_->mutex);
        pipeline_->timeTap = frameTimeTap_;
    }
}

void GstLoopingPlayer::startLooping(const std::filesystem::path& file) {
    closePipeline();
    loopCount_ = 0;
    duration_.reset();
    frameDuration_.reset();
    error_.clear();
    readyForDisplay_ = false;
    stage_ = Stage::opening;
    if (!gst::ready()) return fail("GStreamer could not start");
    const std::string uri = gst::uriOf(file.c_str());
    if (uri.empty()) return fail("Not a file path: " + file.string());

    auto pipeline = std::make_shared<Pipeline>(scheduler_);
    pipeline->owner = this;
    if (const VideoEditList edits = VideoEditList::readFile(file); edits.needsOwnPlayback()) {
        pipeline->edited = EditedPlayback(*edits.segments, edits.timelineLength);
        pipeline->hidingPatches = edits.hidingPatches;
    }
    pipeline->tap = frameTap_;
    pipeline->timeTap = frameTimeTap_;
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    if (output_ == VideoOutput::windowWhereSupported && !window_) window_ = GstVideoWindow::make(scheduler_);
    GstElement* videoSink = nullptr;
    if (window_) videoSink = window_->makeSink("frames");
    if (videoSink) {
        window_->setGravity(layer_->contentsGravity);
        layer_->nativeView = window_;
    } else {
        // Without GStreamer's X image sink the pictures go into the layer.
        window_.reset();
        layer_->nativeView.reset();
        GError* error = nullptr;
        videoSink = gst_parse_bin_from_description(
            "videoflip video-direction=auto ! videoconvert ! appsink name=frames", TRUE, &error);
        if (error) g_error_free(error);
    }
    if (!playbin || !videoSink) {
        if (playbin) gst_object_unref(playbin);
        if (videoSink) gst_object_unref(videoSink);
        return fail("The GStreamer elements for video playback are missing");
    }
    pipeline->playbin = GST_ELEMENT(gst_object_ref_sink(playbin));
    pipeline_ = pipeline;
    // GStreamer's threads reach the shared state through a plain pointer: it owns the
    // pipeline, whose threads are joined before it can go.

    gst::holdDemuxersUntilLinked(GST_BIN(playbin));
    gst::limitDecoderThreads(GST_BIN(playbin));
    g_object_set(playbin, "uri", uri.c_str(), "flags", playbinFlags, "video-sink", videoSink, nullptr);
    g_signal_connect(playbin, "deep-element-added", G_CALLBACK(Pipeline::watchDemuxer), pipeline.get());
    // The host clock, so that media time and host time are the same time.
    GstClock* clock = gst_system_clock_obtain();
    g_object_set(clock, "clock-type", GST_CLOCK_TYPE_MONOTONIC, nullptr);
    gst_pipeline_use_clock(GST_PIPELINE(playbin), clock);
    gst_object_unref(clock);
    applySound();

    GstElement* sink = gst_bin_get_by_name(GST_BIN(videoSink), "frames");
    if (window_) {
        // As below: late frames are dropped; no sample is kept beyond the one on screen.
        g_object_set(sink, "qos", TRUE, "max-lateness", static_cast<gint64>(maxLateness.count()), "enable-last-sample",
                     FALSE, nullptr);
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad* pad, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
                auto& shared = *static_cast<Pipeline*>(data);
                if (!shared.pictureWanted.exchange(false)) return GST_PAD_PROBE_OK;
                std::optional<double> frameDuration;
                GstVideoInfo info;
                if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
                    if (gst_video_info_from_caps(&info, caps) && GST_VIDEO_INFO_FPS_N(&info) > 0 &&
                        GST_VIDEO_INFO_FPS_D(&info) > 0)
                        frameDuration = static_cast<double>(GST_VIDEO_INFO_FPS_D(&info)) / GST_VIDEO_INFO_FPS_N(&info);
                    gst_caps_unref(caps);
                }
                shared.toMain([frameDuration](GstLoopingPlayer& player) { player.showWindowPicture(frameDuration); });
                return GST_PAD_PROBE_OK;
            },
            pipeline.get(), nullptr);
        gst_object_unref(pad);
    }
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", nullptr);
    // Frames wait for their time on the pipeline's clock; one later than that by more than
    // a little is dropped, and the QoS messages tell the decoder to skip work, so a machine
    // too slow for the video shows fewer frames at the right time instead of slow motion.
    if (!window_)
        g_object_set(sink, "caps", caps, "sync", TRUE, "max-buffers", 2u, "enable-last-sample", FALSE, "qos", TRUE,
                     "max-lateness", static_cast<gint64>(maxLateness.count()), nullptr);
    gst_caps_unref(caps);

    GstAppSinkCallbacks callbacks{};
    callbacks.new_preroll = [](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
        auto& shared = *static_cast<Pipeline*>(data);
        GstSample* sample = gst_app_sink_pull_preroll(appsink);
        if (!sample) return GST_FLOW_OK;
        std::lock_guard lock(shared.mutex);
        shared.offerLocked(sample);
        return GST_FLOW_OK;
    };
    callbacks.new_sample = [](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
        auto& shared = *static_cast<Pipeline*>(data);
        GstSample* sample = gst_app_sink_pull_sample(appsink);
        if (!sample) return GST_FLOW_OK;
        std::lock_guard lock(shared.mutex);
        // A segment that starts later in running time than the last one and goes back in
        // stream time is the next loop, and this is its first frame on screen (a later
        // segment further on in stream time is the next edit of the same pass); a flush
        // starts again from nothing.
        if (const GstSegment* segment = gst_sample_get_segment(sample)) {
            if (shared.shownSegmentBase && segment->base > *shared.shownSegmentBase &&
                segment->time <= *shared.shownSegmentTime)
                shared.toMain([](GstLoopingPlayer& player) { player.handleLoop(); });
            shared.shownSegmentBase = segment->base;
            shared.shownSegmentTime = segment->time;
            if (shared.timeTap) {
                const GstBuffer* buffer = gst_sample_get_buffer(sample);
                const guint64 running =
                    buffer ? gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer))
                           : GST_CLOCK_TIME_NONE;
                GstClockTime now = GST_CLOCK_TIME_NONE;
                if (GstClock* clock = gst_element_get_clock(GST_ELEMENT(appsink))) {
                    const GstClockTime base = gst_element_get_base_time(GST_ELEMENT(appsink));
                    const GstClockTime time = gst_clock_get_time(clock);
                    if (time >= base) now = time - base;
                    gst_object_unref(clock);
                }
                if (GST_CLOCK_TIME_IS_VALID(running) && GST_CLOCK_TIME_IS_VALID(now))
                    shared.timeTap(std::chrono::nanoseconds(running), std::chrono::nanoseconds(now));
            }
        }
        if (shared.tap) {
            GstVideoInfo info;
            GstVideoFrame frame;
            if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
                gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
                if (GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0) == GST_VIDEO_FRAME_WIDTH(&frame) * 4)
                    shared.tap(static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                               GST_VIDEO_FRAME_WIDTH(&frame), GST_VIDEO_FRAME_HEIGHT(&frame));
                gst_video_frame_unmap(&frame);
            }
        }
        shared.offerLocked(sample);
        return GST_FLOW_OK;
    };
    if (!window_) gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, pipeline.get(), nullptr);

    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(
        pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
        [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            auto& shared = *static_cast<Pipeline*>(data);
            GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
            std::lock_guard lock(shared.mutex);
            if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
                shared.segments.clear();
                shared.shownSegmentBase.reset();
                shared.shownSegmentTime.reset();
            } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
                const GstSegment* segment = nullptr;
                gst_event_parse_segment(event, &segment);
                if (segment && segment->format == GST_FORMAT_TIME) {
                    shared.segments.push_back(*segment);
                    if (shared.segments.size() > 4) shared.segments.erase(shared.segments.begin());
                }
            }
            return GST_PAD_PROBE_OK;
        },
        pipeline.get(), nullptr);
    gst_object_unref(pad);
    gst_object_unref(sink);

    GstBus* bus = gst_element_get_bus(playbin);
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
            auto& shared = *static_cast<Pipeline*>(data);
            const bool fromPipeline = GST_MESSAGE_SRC(message) == GST_OBJECT(shared.playbin);
            switch (GST_MESSAGE_TYPE(message)) {
                case GST_MESSAGE_ASYNC_DONE:
                    if (fromPipeline) shared.toMain([](GstLoopingPlayer& player) { player.handleAsyncDone(); });
                    break;
                case GST_MESSAGE_SEGMENT_DONE:
                    if (!fromPipeline) break;
                    // Back to the start without a flush, from a thread of GStreamer's own: the
                    // main thread may be busy, and the next loop must be decoded in time. The
                    // loop counts when its first frame is shown (see new_sample).
                    if (shared.playsEdits()) {
                        // The next stretch, unless a seek of the person's overtook the one
                        // that ended. Sent from here, the demuxer's own thread, which holds its
                        // stream lock until this returns: a flushing seek sent meanwhile from
                        // the main thread then always reaches the demuxer after it, and wins.
                        GstEvent* seek = nullptr;
                        {
                            std::lock_guard lock(shared.mutex);
                            if (const auto next = shared.edited.next(gst_message_get_seqnum(message)))
                                seek = shared.editSeekLocked(
                                    *next, static_cast<GstSeekFlags>(GST_SEEK_FLAG_SEGMENT | GST_SEEK_FLAG_ACCURATE));
                        }
                        if (seek) pushSeek(shared.playbin, seek);
                        break;
                    }
                    gst_element_call_async(
                        shared.playbin,
                        [](GstElement* element, gpointer) { seekToStart(element, GST_SEEK_FLAG_SEGMENT); }, nullptr,
                        nullptr);
                    break;
                case GST_MESSAGE_EOS:
                    // A file whose demuxer ignores segment seeks ends instead: start it again
                    // with a flush, which cannot be seamless but keeps it looping.
                    if (!fromPipeline) break;
                    gst_element_call_async(
                        shared.playbin,
                        [](GstElement* element, gpointer data) {
                            const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_SEGMENT);
                            const auto pipeline = static_cast<std::weak_ptr<Pipeline>*>(data)->lock();
                            if (!pipeline || !pipeline->playsEdits()) return seekToStart(element, flags);
                            GstEvent* seek = nullptr;
                            {
                                std::lock_guard lock(pipeline->mutex);
                                seek = pipeline->editSeekLocked(pipeline->edited.seekTo(0), flags);
                            }
                            pushSeek(element, seek);
                        },
                        new std::weak_ptr<Pipeline>(shared.weak_from_this()),
                        [](gpointer data) { delete static_cast<std::weak_ptr<Pipeline>*>(data); });
                    shared.toMain([](GstLoopingPlayer& player) { player.handleLoop(); });
                    break;
                case GST_MESSAGE_ERROR: {
                    GError* failure = nullptr;
                    gchar* debug = nullptr;
                    gst_message_parse_error(message, &failure, &debug);
                    std::string text = failure ? failure->message : "unknown error";
                    if (failure) g_error_free(failure);
                    g_free(debug);
                    shared.toMain([text](GstLoopingPlayer& player) { player.handleError(text); });
                    break;
                }
                default: break;
            }
            return GST_BUS_DROP;
        },
        pipeline.get(), nullptr);
    gst_object_unref(bus);

    std::weak_ptr<Pipeline> opening = pipeline;
    openingTimer_ = scheduler_.after(openingLimit, [this, opening] {
        const auto shared = opening.lock();
        if (shared && shared->owner == this && (stage_ == Stage::opening || stage_ == Stage::settling))
            handleError("The video did not open in time");
    });
    if (gst_element_set_state(playbin, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
        pipeline->toMain([](GstLoopingPlayer& player) { player.handleError("The video could not be opened"); });
}

void GstLoopingPlayer::closePipeline() {
    openingTimer_.cancel();
    if (!pipeline_) return;
    const auto pipeline = std::move(pipeline_);
    pipeline->owner = nullptr;
    // Joins the streaming threads; afterwards nothing of GStreamer's calls back.
    gst_element_set_state(pipeline->playbin, GST_STATE_NULL);
    if (window_) window_->release();
    GstBus* bus = gst_element_get_bus(pipeline->playbin);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    playing_ = false;
    asyncPending_ = false;
}

void GstLoopingPlayer::stopLooping() {
    closePipeline();
    stage_ = Stage::none;
    finishPending(false);
}

void GstLoopingPlayer::fail(std::string text) {
    stage_ = Stage::failed;
    error_ = std::move(text);
    closePipeline();
    finishPending(false);
    scheduler_.post([this, alive = std::weak_ptr<int>(lifetime_)] {
        if (alive.lock() && onItemStatusChange) onItemStatusChange();
    });
}

void GstLoopingPlayer::handleError(std::string text) {
    if (stage_ == Stage::failed || stage_ == Stage::none) return;
    stage_ = Stage::failed;
    error_ = std::move(text);
    closePipeline();
    finishPending(false);
    if (onItemStatusChange) onItemStatusChange();
}

void GstLoopingPlayer::handleAsyncDone() {
    GstElement* playbin = pipeline_->playbin;
    switch (stage_) {
        case Stage::opening: {
            const auto flags =
                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_SEGMENT | GST_SEEK_FLAG_ACCURATE);
            stage_ = Stage::settling;
            if (pipeline_->playsEdits()) {
                if (pipeline_->edited.timelineLength() > 0) duration_ = pipeline_->edited.timelineLength();
                GstEvent* seek = nullptr;
                {
                    std::lock_guard lock(pipeline_->mutex);
                    seek = pipeline_->editSeekLocked(pipeline_->edited.seekTo(0), flags);
                }
                if (!gst_element_send_event(playbin, seek)) settle();
                return;
            }
            gint64 length = 0;
            if (gst_element_query_duration(playbin, GST_FORMAT_TIME, &length) && length > 0) {
                duration_ = static_cast<double>(length) / 1e9;
                std::lock_guard lock(pipeline_->mutex);
                pipeline_->passLength = static_cast<guint64>(length);
            }
            // A segment from the start: its end is where the seamless loop turns.
            if (!gst_element_seek(playbin, 1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_NONE,
                                  GST_CLOCK_TIME_NONE))
                settle();
            return;
        }
        case Stage::settling: return settle();
        case Stage::running:
            asyncPending_ = false;
            finishPending(true);
            return;
        default: return;
    }
}

void GstLoopingPlayer::settle() {
    stage_ = Stage::running;
    openingTimer_.cancel();
    if (wantsPlaying_) play();
    if (onItemStatusChange) onItemStatusChange();
}

void GstLoopingPlayer::handleLoop() {
    const std::int64_t previous = loopCount_++;
    if (onLoopCountChange) onLoopCountChange(previous, loopCount_);
}

void GstLoopingPlayer::finishPending(bool succeeded) {
    auto seekDone = std::move(pendingSeek_);
    auto prerollDone = std::move(pendingPreroll_);
    pendingSeek_ = nullptr;
    pendingPreroll_ = nullptr;
    if (!seekDone && !prerollDone) return;
    scheduler_.post([alive = std::weak_ptr<int>(lifetime_), seekDone, prerollDone, succeeded] {
        if (!alive.lock()) return;
        if (seekDone) seekDone(succeeded);
        if (prerollDone) prerollDone(succeeded);
    });
}

void GstLoopingPlayer::showNewestFrame() {
    GstSample* sample = nullptr;
    {
        std::lock_guard lock(pipeline_->mutex);
        sample = pipeline_->newest;
        pipeline_->newest = nullptr;
        pipeline_->framePosted = false;
    }
    if (!sample) return;
    GstVideoInfo info;
    GstVideoFrame frame;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
        gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        if (GST_VIDEO_INFO_FPS_N(&info) > 0 && GST_VIDEO_INFO_FPS_D(&info) > 0)
            frameDuration_ = static_cast<double>(GST_VIDEO_INFO_FPS_D(&info)) / GST_VIDEO_INFO_FPS_N(&info);
        const int width = GST_VIDEO_FRAME_WIDTH(&frame);
        const int height = GST_VIDEO_FRAME_HEIGHT(&frame);
        std::shared_ptr<RgbaImage> bitmap;
        for (const auto& candidate : bitmaps_)
            if (candidate.use_count() == 1 && candidate->width() == width && candidate->height() == height) {
                bitmap = candidate;
                break;
            }
        if (!bitmap) {
            if (auto made = RgbaImage::create(width, height)) {
                bitmap = std::make_shared<RgbaImage>(std::move(*made));
                std::erase_if(bitmaps_, [&](const auto& old) {
                    return old.use_count() == 1 && (old->width() != width || old->height() != height);
                });
                if (bitmaps_.size() < recycledBitmaps) bitmaps_.push_back(bitmap);
            }
        }
        if (bitmap) {
            const auto* source = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
            const auto stride = static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
            for (int y = 0; y < height; ++y)
                std::memcpy(bitmap->row(y).data(), source + stride * static_cast<std::size_t>(y),
                            bitmap->bytesPerRow());
            layer_->contents = bitmap;
            readyForDisplay_ = true;
        }
        gst_video_frame_unmap(&frame);
    }
    gst_sample_unref(sample);
    if (readyForDisplay_ && onPicture) onPicture();
}

void GstLoopingPlayer::showWindowPicture(std::optional<double> frameDuration) {
    if (frameDuration) frameDuration_ = frameDuration;
    readyForDisplay_ = true;
    if (onPicture) onPicture();
}

void GstLoopingPlayer::layerChanged() {
    if (window_) window_->setGravity(layer_->contentsGravity);
}

bool GstLoopingPlayer::hasItem() const { return stage_ != Stage::none; }

PlaybackStatus GstLoopingPlayer::itemStatus() const {
    switch (stage_) {
        case Stage::running: return PlaybackStatus::readyToPlay;
        case Stage::failed: return PlaybackStatus::failed;
        default: return PlaybackStatus::unknown;
    }
}

PlaybackStatus GstLoopingPlayer::looperStatus() const {
    return stage_ == Stage::running ? PlaybackStatus::readyToPlay : PlaybackStatus::unknown;
}

std::string GstLoopingPlayer::itemError() const { return stage_ == Stage::failed ? error_ : std::string(); }

bool GstLoopingPlayer::nextLoopReady() const { return stage_ == Stage::running; }

void GstLoopingPlayer::play() {
    wantsPlaying_ = true;
    if (stage_ != Stage::running || playing_) return;
    playing_ = true;
    gst_element_set_state(pipeline_->playbin, GST_STATE_PLAYING);
}

void GstLoopingPlayer::pause() {
    wantsPlaying_ = false;
    if (!playing_ || !pipeline_) return;
    playing_ = false;
    // A start at a set instant turned off the pipeline's own bookkeeping of pauses; turn it
    // back on, so that a resume goes on from where the pause left.
    gst_element_set_start_time(pipeline_->playbin, 0);
    gst_element_set_state(pipeline_->playbin, GST_STATE_PAUSED);
}

void GstLoopingPlayer::setVolume(float volume) {
    volume_ = volume;
    applySound();
}

void GstLoopingPlayer::setMuted(bool muted) {
    muted_ = muted;
    applySound();
}

bool GstLoopingPlayer::setSoundEnabled(bool enabled) {
    soundEnabled_ = enabled;
    applySound();
    gint audioStreams = 0;
    if (pipeline_) g_object_get(pipeline_->playbin, "n-audio", &audioStreams, nullptr);
    return audioStreams > 0;
}

void GstLoopingPlayer::applySound() {
    if (!pipeline_) return;
    g_object_set(pipeline_->playbin, "volume", static_cast<gdouble>(std::clamp(volume_, 0.0f, 1.0f)), "mute",
                 static_cast<gboolean>(muted_ || !soundEnabled_), nullptr);
}

std::optional<double> GstLoopingPlayer::duration() const { return stage_ == Stage::running ? duration_ : std::nullopt; }

std::optional<double> GstLoopingPlayer::frameDuration() const {
    return stage_ == Stage::running ? frameDuration_ : std::nullopt;
}

double GstLoopingPlayer::rate() const { return stage_ == Stage::running && playing_ ? 1.0 : 0.0; }

std::optional<double> GstLoopingPlayer::itemTime(HostInstant at) const {
    if (stage_ != Stage::running || !pipeline_) return std::nullopt;
    GstElement* playbin = pipeline_->playbin;
    if (!playing_) {
        gint64 position = 0;
        if (!gst_element_query_position(playbin, GST_FORMAT_TIME, &position)) return std::nullopt;
        return static_cast<double>(position) / 1e9;
    }
    const GstClockTime latency = gst_pipeline_get_latency(GST_PIPELINE(playbin));
    const auto running = static_cast<double>(at.time_since_epoch().count()) -
                         static_cast<double>(gst_element_get_base_time(playbin)) -
                         (GST_CLOCK_TIME_IS_VALID(latency) ? static_cast<double>(latency) : 0.0);
    std::lock_guard lock(pipeline_->mutex);
    const auto& segments = pipeline_->segments;
    if (segments.empty()) return std::nullopt;
    const GstSegment* chosen = &segments.front();
    for (const auto& segment : segments)
        if (static_cast<double>(segment.base) <= running) chosen = &segment;
    return (static_cast<double>(chosen->time) + running - static_cast<double>(chosen->base)) / 1e9;
}

void GstLoopingPlayer::seek(double seconds, std::function<void(bool)> done) {
    if (stage_ != Stage::running) {
        scheduler_.post([done] { done(false); });
        return;
    }
    if (pendingSeek_) std::exchange(pendingSeek_, nullptr)(false);
    readyForDisplay_ = false;
    pipeline_->pictureWanted = true;
    asyncPending_ = true;
    const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_SEGMENT | GST_SEEK_FLAG_ACCURATE);
    bool sent = false;
    if (pipeline_->playsEdits()) {
        // The stretch that shows `seconds`, or the next one after a gap; running time starts
        // again at `seconds`.
        GstEvent* event = nullptr;
        {
            std::lock_guard lock(pipeline_->mutex);
            event = pipeline_->editSeekLocked(pipeline_->edited.seekTo(seconds), flags);
        }
        sent = gst_element_send_event(pipeline_->playbin, event);
    } else {
        sent = gst_element_seek(pipeline_->playbin, 1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET,
                                nanosecondsOf(seconds), GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
    }
    if (!sent) {
        asyncPending_ = false;
        scheduler_.post([done] { done(false); });
        return;
    }
    pendingSeek_ = std::move(done);
}

void GstLoopingPlayer::preroll(std::function<void(bool)> done) {
    if (stage_ != Stage::running) {
        scheduler_.post([done] { done(false); });
        return;
    }
    if (!asyncPending_) {
        scheduler_.post([done] { done(true); });
        return;
    }
    if (pendingPreroll_) std::exchange(pendingPreroll_, nullptr)(false);
    pendingPreroll_ = std::move(done);
}

void GstLoopingPlayer::playAt(HostInstant at) {
    if (stage_ != Stage::running) return;
    GstElement* playbin = pipeline_->playbin;
    GstClockTime latency = 0;
    GstQuery* query = gst_query_new_latency();
    if (gst_element_query(playbin, query)) {
        gboolean live = FALSE;
        GstClockTime minimum = 0;
        GstClockTime maximum = 0;
        gst_query_parse_latency(query, &live, &minimum, &maximum);
        if (GST_CLOCK_TIME_IS_VALID(minimum)) latency = minimum;
    }
    gst_query_unref(query);
    gst_pipeline_set_latency(GST_PIPELINE(playbin), latency);
    // The first frame (running time 0 after the seek) is then due exactly at `at`.
    const auto hostNanoseconds = static_cast<GstClockTime>(at.time_since_epoch().count());
    gst_element_set_start_time(playbin, GST_CLOCK_TIME_NONE);
    gst_element_set_base_time(playbin, hostNanoseconds > latency ? hostNanoseconds - latency : 0);
    playing_ = true;
    wantsPlaying_ = true;
    gst_element_set_state(playbin, GST_STATE_PLAYING);
}

}  // namespace vorlith::platform
