#include "platform/media/GstSupport.h"

#include "platform/base/BuildInfo.h"
#include "platform/log/Logger.h"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace vorlith::platform::gst {

namespace {

// Decoders of GStreamer's VA-API plugins, newest first. They decode on the GPU and hand
// out system memory once converted, so the rest of the pipeline stays the same.
constexpr const char* hardwareDecoders[] = {"vah264dec",    "vah265dec",    "vavp9dec",   "vaav1dec",
                                            "vaapih264dec", "vaapih265dec", "vaapivp9dec"};

void chooseDecoding() {
    static const Logger log(buildinfo::bundleIdentifier, "Renderers");
    std::string found;
    // Without a render node no VA-API decoder can open, whatever is installed.
    const bool hasRenderNode = std::filesystem::exists("/dev/dri");
    for (const char* name : hardwareDecoders) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (!factory) continue;
        if (hasRenderNode) {
            // Above the software decoders, so decodebin picks it first.
            gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(factory), GST_RANK_PRIMARY + 1);
            if (!found.empty()) found += ", ";
            found += name;
        }
        gst_object_unref(factory);
    }
    if (found.empty())
        log.notice("Video decoding: software (no VA-API decoder available)");
    else
        log.notice("Video decoding: hardware through VA-API ({})", found);
}

// Open once the demuxer's decodebin has found the file's type and linked the demuxer. A
// demuxer never waits longer than `longestWait`, whatever happens to the linking.
class LinkGate {
public:
    static constexpr auto longestWait = std::chrono::seconds(5);

    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait_for(lock, longestWait, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

using HeldGate = std::shared_ptr<LinkGate>;
constexpr const char* gateKey = "vorlith-link-gate";
constexpr const char* holdingKey = "vorlith-holds-demuxers";

void deleteGate(gpointer gate, GClosure* = nullptr) { delete static_cast<HeldGate*>(gate); }

bool isDemuxer(GstElement* element) {
    const char* kind = gst_element_class_get_metadata(GST_ELEMENT_GET_CLASS(element), GST_ELEMENT_METADATA_KLASS);
    return kind && std::strstr(kind, "Demux");
}

bool madeBy(GstElement* element, const char* factoryName) {
    GstElementFactory* factory = gst_element_get_factory(element);
    return factory && std::strcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), factoryName) == 0;
}

// Called for every element that joins the bin, on the thread that adds it.
void elementAdded(GstBin*, GstBin* parent, GstElement* element, gpointer) {
    if (madeBy(element, "decodebin")) {
        // Its type finder is made with it, so it never joins on its own.
        GstElement* typefind = gst_bin_get_by_name(GST_BIN(element), "typefind");
        if (!typefind) return;
        auto gate = std::make_shared<LinkGate>();
        g_object_set_data_full(G_OBJECT(element), gateKey, new HeldGate(gate), [](gpointer held) { deleteGate(held); });
        // After decodebin's own handler, which links the demuxer before it returns.
        g_signal_connect_data(typefind, "have-type", G_CALLBACK(+[](GstElement*, guint, GstCaps*, gpointer held) {
                                  (*static_cast<HeldGate*>(held))->open();
                              }),
                              new HeldGate(gate), deleteGate, G_CONNECT_AFTER);
        gst_object_unref(typefind);
        return;
    }
    if (!parent || !isDemuxer(element)) return;
    auto* held = static_cast<HeldGate*>(g_object_get_data(G_OBJECT(parent), gateKey));
    if (!held) return;
    GstPad* pad = gst_element_get_static_pad(element, "sink");
    if (!pad) return;
    // Only a demuxer that reads for itself pulls; one fed by its neighbour never stops here.
    gst_pad_add_probe(
        pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_PULL | GST_PAD_PROBE_TYPE_BUFFER),
        [](GstPad*, GstPadProbeInfo*, gpointer gate) -> GstPadProbeReturn {
            (*static_cast<HeldGate*>(gate))->wait();
            return GST_PAD_PROBE_REMOVE;
        },
        new HeldGate(*held), [](gpointer gate) { deleteGate(gate); });
    gst_object_unref(pad);
}

// libav's decoders start a thread for every core, and each thread keeps pictures of its
// own: on a machine with many cores that is most of a player's memory. Our pipelines need
// no more than real time; a few threads keep well ahead of it.
void decoderAdded(GstBin*, GstBin*, GstElement* element, gpointer) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory || !g_str_has_prefix(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "avdec_") ||
        !g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads"))
        return;
    GstPad* pad = gst_element_get_static_pad(element, "sink");
    if (!pad) return;
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [](GstPad* sink, GstPadProbeInfo* info, gpointer) -> GstPadProbeReturn {
            GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
            if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
            GstCaps* caps = nullptr;
            gst_event_parse_caps(event, &caps);
            gint width = 0;
            gint height = 0;
            const GstStructure* structure = caps ? gst_caps_get_structure(caps, 0) : nullptr;
            if (!structure || !gst_structure_get_int(structure, "width", &width) ||
                !gst_structure_get_int(structure, "height", &height))
                return GST_PAD_PROBE_OK;
            // Up to 1080p two threads, above it four: both far ahead of 30 frames a second.
            const gint threads = static_cast<gint64>(width) * height > 1920 * 1088 ? 4 : 2;
            if (GstElement* decoder = gst_pad_get_parent_element(sink)) {
                g_object_set(decoder, "max-threads", threads, nullptr);
                gst_object_unref(decoder);
            }
            return GST_PAD_PROBE_OK;
        },
        nullptr, nullptr);
    gst_object_unref(pad);
}

}  // namespace

void limitDecoderThreads(GstBin* bin) {
    g_signal_connect(bin, "deep-element-added", G_CALLBACK(decoderAdded), nullptr);
}

void limitDecoderThreads(GstDiscoverer* discoverer) {
    g_signal_connect(discoverer, "source-setup", G_CALLBACK(+[](GstDiscoverer*, GstElement* source, gpointer) {
                         GstObject* parent = gst_object_get_parent(GST_OBJECT(source));
                         if (!parent) return;
                         if (GST_IS_BIN(parent)) limitDecoderThreads(GST_BIN(parent));
                         gst_object_unref(parent);
                     }),
                     nullptr);
}

void returnFreedMemory() {
    // The C library sets its allocator up on first use, and that set-up races a second thread
    // doing the same. In our process the first use is almost always long past, but not where
    // another allocator serves malloc (a sanitizer's): there a trim can be the first use, and
    // two players finishing together would walk an allocator half set up. The first trim runs
    // alone; later ones take the allocator's own locks.
    static std::once_flag first;
    bool wasFirst = false;
    std::call_once(first, [&] {
        malloc_trim(0);
        wasFirst = true;
    });
    if (!wasFirst) malloc_trim(0);
}

void holdDemuxersUntilLinked(GstBin* bin) {
    if (g_object_get_data(G_OBJECT(bin), holdingKey)) return;
    g_object_set_data(G_OBJECT(bin), holdingKey, GINT_TO_POINTER(1));
    g_signal_connect(bin, "deep-element-added", G_CALLBACK(elementAdded), nullptr);
}

void holdDemuxersUntilLinked(GstDiscoverer* discoverer) {
    // The source's parent is the discoverer's uridecodebin, which makes its decodebin next.
    g_signal_connect(discoverer, "source-setup", G_CALLBACK(+[](GstDiscoverer*, GstElement* source, gpointer) {
                         GstObject* parent = gst_object_get_parent(GST_OBJECT(source));
                         if (!parent) return;
                         if (GST_IS_BIN(parent)) holdDemuxersUntilLinked(GST_BIN(parent));
                         gst_object_unref(parent);
                     }),
                     nullptr);
}

bool ready() {
    static const bool initialised = [] {
        GError* error = nullptr;
        const bool started = gst_init_check(nullptr, nullptr, &error);
        if (error) g_error_free(error);
        if (started) chooseDecoding();
        return started;
    }();
    return initialised;
}

std::string uriOf(const char* path) {
    GError* error = nullptr;
    gchar* uri = gst_filename_to_uri(path, &error);
    if (error) g_error_free(error);
    if (!uri) return {};
    std::string text(uri);
    g_free(uri);
    return text;
}

}  // namespace vorlith::platform::gst
