/*
 * Answers whether the installed GStreamer plugins can decode given video caps or a file's video.
 * Both queries first make sure GStreamer is initialised and end in the same decoder lookup, which
 * reads the plugin registry and decodes nothing itself. For a file, the discoverer supplies the
 * caps of each video stream, and one decodable stream that is not a still image is enough.
 * Failures are reported as false, without a reason.
 */
#include "platform/media/MediaInspector.h"

#include "platform/media/GstSupport.h"

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <memory>
#include <mutex>

namespace vorlith::platform {

namespace {

constexpr GstClockTime discoveryTimeout = 10 * GST_SECOND;

// The static initialiser runs once, even with concurrent callers, so a failed initialisation is
// remembered and not retried.
bool gstreamerReady() {
    static const bool ready = [] {
        GError* error = nullptr;
        const bool initialised = gst_init_check(nullptr, nullptr, &error);
        if (error) g_error_free(error);
        return initialised;
    }();
    return ready;
}

template <typename T>
struct GObjectUnref {
    void operator()(T* object) const { g_object_unref(object); }
};

struct CapsUnref {
    void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};

bool hasDecoderFor(GstCaps* caps) {
    // Raw video needs no decoder.
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    if (structure && gst_structure_has_name(structure, "video/x-raw")) return true;
    // Factories ranked below marginal are left out, since autoplugging would not pick them either.
    GList* decoders = gst_element_factory_list_get_elements(
        static_cast<GstElementFactoryListType>(GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO),
        GST_RANK_MARGINAL);
    // FALSE asks for intersecting caps only, so a decoder that accepts just part of what the caps
    // allow still counts.
    GList* matching = gst_element_factory_list_filter(decoders, caps, GST_PAD_SINK, FALSE);
    const bool found = matching != nullptr;
    gst_plugin_feature_list_free(matching);
    gst_plugin_feature_list_free(decoders);
    return found;
}

}  // namespace

bool GstMediaInspector::canDecodeVideo(const char* caps) {
    if (!gstreamerReady()) return false;
    // Caps that do not parse give null, which counts as not decodable.
    std::unique_ptr<GstCaps, CapsUnref> parsed(gst_caps_from_string(caps));
    return parsed && hasDecoderFor(parsed.get());
}

bool GstMediaInspector::isPlayableVideo(const std::filesystem::path& file) {
    if (!gstreamerReady()) return false;
    GError* error = nullptr;
    gchar* uri = gst_filename_to_uri(file.c_str(), &error);
    if (!uri) {
        if (error) g_error_free(error);
        return false;
    }
    std::unique_ptr<gchar, decltype(&g_free)> uriOwner(uri, &g_free);

    std::unique_ptr<GstDiscoverer, GObjectUnref<GstDiscoverer>> discoverer(
        gst_discoverer_new(discoveryTimeout, &error));
    if (!discoverer) {
        if (error) g_error_free(error);
        return false;
    }
    gst::holdDemuxersUntilLinked(discoverer.get());
    gst::limitDecoderThreads(discoverer.get());
    std::unique_ptr<GstDiscovererInfo, GObjectUnref<GstDiscovererInfo>> info(
        gst_discoverer_discover_uri(discoverer.get(), uri, &error));
    // An error can be set even when info is returned, so it is freed here and the result code
    // decides.
    if (error) g_error_free(error);
    if (!info) return false;
    const auto result = gst_discoverer_info_get_result(info.get());
    // Missing plugins may concern another stream only; the decoder check below decides.
    if (result != GST_DISCOVERER_OK && result != GST_DISCOVERER_MISSING_PLUGINS) return false;

    // A file with only audio gives an empty list, so playable stays false.
    GList* streams = gst_discoverer_info_get_video_streams(info.get());
    bool playable = false;
    for (GList* item = streams; item && !playable; item = item->next) {
        auto* video = GST_DISCOVERER_VIDEO_INFO(item->data);
        // Still images, such as a PNG or cover art, are listed as video streams too.
        if (gst_discoverer_video_info_is_image(video)) continue;
        std::unique_ptr<GstCaps, CapsUnref> caps(
            gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(video)));
        playable = caps && hasDecoderFor(caps.get());
    }
    gst_discoverer_stream_info_list_free(streams);
    return playable;
}

}  // namespace vorlith::platform
