#include "platform/media/GstSupport.h"

#include "platform/base/BuildInfo.h"
#include "platform/log/Logger.h"

#include <filesystem>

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

}  // namespace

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
