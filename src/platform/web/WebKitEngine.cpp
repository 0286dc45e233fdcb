// WebKitGTK behind the web view interface. This file alone builds into a module of its own,
// loaded the first time a page is shown, so that a process showing no page never maps
// WebKitGTK and the libraries it brings (see GtkWebEngine.cpp).
#include "platform/runtime/LifetimeToken.h"
#include "platform/runtime/Scheduler.h"
#include "platform/system/RenderNode.h"
#include "platform/web/ItemScheme.h"
#include "platform/web/UrlErrorCode.h"
#include "platform/web/WebMemoryLimit.h"
#include "platform/web/WebView.h"
#include "platform/windowing/GtkNativeView.h"

#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

namespace vorlith::platform {
namespace {

// The world the message handler lives in, out of the page's reach; only the main frame
// runs a script in it.
constexpr const char* privateWorld = "vorlith-private";

// Every frame, in the page's own world, before the page's scripts: keeps what makes sound
// in reach of a pause. AudioContexts made here and media elements that play here (those
// outside the document, `new Audio()`, too) are remembered; `suspend()` suspends the
// running contexts and pauses the playing media, and holds back what the page starts
// meanwhile, until `resume()`. Each frame passes the call on to its child frames, which
// take it only from their parent; a frame that appears while its parent is suspended asks
// and is suspended too. The natives are taken before the page can replace them; a page
// that works around all this is still silenced by the view's mute.
constexpr const char* mediaControlScript = R"JS((function () {
  if (window.__vorlithMedia) return;
  var key = '__vorlithMedia';
  var contexts = [];
  var media = new Set();
  var held = { contexts: [], media: [] };
  var suspended = false;
  var Media = window.HTMLMediaElement && HTMLMediaElement.prototype;
  var play = Media && Media.play, pause = Media && Media.pause;
  var Context = window.AudioContext || window.webkitAudioContext;
  var Proto = Context && Context.prototype;
  var suspendContext = Proto && Proto.suspend, resumeContext = Proto && Proto.resume;
  function hold(context) {
    if (held.contexts.indexOf(context) < 0) held.contexts.push(context);
    try { var p = suspendContext.call(context); if (p && p.catch) p.catch(function () {}); } catch (e) {}
  }
  ['AudioContext', 'webkitAudioContext'].forEach(function (name) {
    var Native = window[name];
    if (typeof Native !== 'function') return;
    var Made = function () {
      var context = Reflect.construct(Native, arguments, new.target || Made);
      contexts.push(context);
      if (suspended) hold(context);
      return context;
    };
    Made.prototype = Native.prototype;
    Object.setPrototypeOf(Made, Native);
    window[name] = Made;
  });
  if (Proto && resumeContext) {
    Proto.resume = function () {
      if (suspended) {
        if (held.contexts.indexOf(this) < 0) held.contexts.push(this);
        return Promise.resolve();
      }
      return resumeContext.apply(this, arguments);
    };
  }
  if (Media && play) {
    Media.play = function () {
      media.add(this);
      if (suspended) {
        if (held.media.indexOf(this) < 0) held.media.push(this);
        return Promise.resolve();
      }
      return play.apply(this, arguments);
    };
  }
  function children(message) {
    for (var i = 0; i < window.frames.length; ++i) {
      try { window.frames[i].postMessage(message, '*'); } catch (e) {}
    }
  }
  function suspend() {
    suspended = true;
    contexts.forEach(function (context) { if (context.state === 'running') hold(context); });
    var elements = new Set(media);
    try { document.querySelectorAll('audio,video').forEach(function (e) { elements.add(e); }); } catch (e) {}
    elements.forEach(function (element) {
      if (!element.paused) {
        if (held.media.indexOf(element) < 0) held.media.push(element);
        try { pause.call(element); } catch (e) {}
      }
    });
    var message = {}; message[key] = 'suspend';
    children(message);
  }
  function resume() {
    if (!suspended) return;
    suspended = false;
    var was = held;
    held = { contexts: [], media: [] };
    was.contexts.forEach(function (context) {
      try { var p = resumeContext.call(context); if (p && p.catch) p.catch(function () {}); } catch (e) {}
    });
    was.media.forEach(function (element) {
      try { var p = play.call(element); if (p && p.catch) p.catch(function () {}); } catch (e) {}
    });
    var message = {}; message[key] = 'resume';
    children(message);
  }
  window.addEventListener('message', function (event) {
    var data = event.data;
    if (!data || typeof data !== 'object' || typeof data[key] !== 'string') return;
    // Ours alone: the page's own listeners never see these.
    event.stopImmediatePropagation();
    if (data[key] === 'ask') {
      if (!suspended) return;
      for (var i = 0; i < window.frames.length; ++i) {
        if (window.frames[i] === event.source) {
          var answer = {}; answer[key] = 'suspend';
          try { event.source.postMessage(answer, '*'); } catch (e) {}
        }
      }
      return;
    }
    if (window.parent === window || event.source !== window.parent) return;
    if (data[key] === 'suspend') suspend();
    else if (data[key] === 'resume') resume();
  }, true);
  Object.defineProperty(window, key, {
    value: Object.freeze({ suspend: suspend, resume: resume }),
    writable: false, enumerable: false, configurable: false
  });
  if (window.parent !== window) {
    var ask = {}; ask[key] = 'ask';
    try { window.parent.postMessage(ask, '*'); } catch (e) {}
  }
})();)JS";

// Every frame, in the page's own world, before the page's scripts: a frame whose address is
// a file: one is refused by the engine before it exists, so its element would never fire
// its load event and a page waiting for its frames would wait for ever. Such a frame is
// pointed at an empty page instead, which loads (and fires the event) at once.
constexpr const char* refusedFrameScript = R"JS((function () {
  function refuse(element) {
    var name = element.localName;
    if (name !== 'iframe' && name !== 'frame') return;
    var source = element.getAttribute('src');
    if (!source) return;
    var protocol;
    try { protocol = new URL(source, document.baseURI).protocol; } catch (e) { return; }
    if (protocol === 'file:') element.setAttribute('src', 'about:blank');
  }
  function visit(node) {
    if (node.nodeType !== 1) return;
    refuse(node);
    if (node.querySelectorAll) node.querySelectorAll('iframe,frame').forEach(refuse);
  }
  new MutationObserver(function (changes) {
    changes.forEach(function (change) {
      if (change.type === 'attributes') refuse(change.target);
      else change.addedNodes.forEach(visit);
    });
  }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['src'] });
})();)JS";

// The main frame only, in the page's world: the handler the page posts to. It hands the
// message, as JSON text, to the private world through an event on this document, which
// child frames of another origin cannot reach and their own documents do not carry.
std::string messageShim(const std::string& handlerName, const std::string& eventType) {
    return "(function () {\n"
           "  var type = '" +
           eventType +
           "';\n"
           "  function post(body) {\n"
           "    var text;\n"
           "    try { text = JSON.stringify(body); } catch (e) { return; }\n"
           "    if (text === undefined) text = 'null';\n"
           "    document.dispatchEvent(new CustomEvent(type, { detail: text }));\n"
           "  }\n"
           "  var handlers = {};\n"
           "  handlers['" +
           handlerName +
           "'] = Object.freeze({ postMessage: post });\n"
           "  try {\n"
           "    Object.defineProperty(window, 'webkit', {\n"
           "      value: Object.freeze({ messageHandlers: Object.freeze(handlers) }),\n"
           "      writable: false, enumerable: false, configurable: false\n"
           "    });\n"
           "  } catch (e) {}\n"
           "})();";
}

// The main frame only, in the private world: passes what the page's handler was given on
// to the real handler, which exists in this world alone.
std::string messageForwarder(const std::string& handlerName, const std::string& eventType) {
    return "document.addEventListener('" + eventType +
           "', function (event) {\n"
           "  if (typeof event.detail === 'string')\n"
           "    window.webkit.messageHandlers['" +
           handlerName +
           "'].postMessage(event.detail);\n"
           "}, true);";
}

// Handler names come from our own configuration; anything else could break the scripts
// they are written into.
bool isPlainName(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!plain) return false;
    }
    return true;
}

template <typename Object>
struct GObjectDeleter {
    void operator()(Object* object) const {
        if (object) g_object_unref(object);
    }
};
template <typename Object>
using GObjectPtr = std::unique_ptr<Object, GObjectDeleter<Object>>;

// The code of the URL error domain that an engine error stands for.
std::optional<int> urlErrorCode(const GError* error) {
    if (!error) return std::nullopt;
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CONNECTION_REFUSED:
            case G_IO_ERROR_HOST_UNREACHABLE: return UrlErrorCode::cannotConnectToHost;
            case G_IO_ERROR_NETWORK_UNREACHABLE: return UrlErrorCode::notConnectedToInternet;
            case G_IO_ERROR_TIMED_OUT: return UrlErrorCode::timedOut;
            case G_IO_ERROR_HOST_NOT_FOUND: return UrlErrorCode::cannotFindHost;
            case G_IO_ERROR_CONNECTION_CLOSED:  // also G_IO_ERROR_BROKEN_PIPE
            case G_IO_ERROR_NOT_CONNECTED:
            case G_IO_ERROR_PARTIAL_INPUT: return UrlErrorCode::networkConnectionLost;
            case G_IO_ERROR_CANCELLED: return UrlErrorCode::cancelled;
            default: return std::nullopt;
        }
    }
    if (error->domain == G_RESOLVER_ERROR)
        return error->code == G_RESOLVER_ERROR_NOT_FOUND ? UrlErrorCode::cannotFindHost : UrlErrorCode::dnsLookupFailed;
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        switch (error->code) {
            case WEBKIT_NETWORK_ERROR_CANCELLED: return UrlErrorCode::cancelled;
            case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST: return UrlErrorCode::fileDoesNotExist;
            case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL: return UrlErrorCode::unsupportedURL;
            default: return std::nullopt;
        }
    }
    // The network process hands some errors over by domain name only.
    const char* domain = g_quark_to_string(error->domain);
    if (domain && std::string_view(domain) == "g-io-error-quark") {
        GError copy{g_io_error_quark(), error->code, error->message};
        return urlErrorCode(&copy);
    }
    return std::nullopt;
}

std::shared_ptr<const RgbaImage> imageFromSurface(cairo_surface_t* surface) {
    if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return nullptr;
    cairo_format_t format = cairo_image_surface_get_format(surface);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return nullptr;
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    auto image = RgbaImage::create(width, height, RgbaImage::Alpha::premultiplied);
    if (!image || !data) return nullptr;
    const bool opaque = format == CAIRO_FORMAT_RGB24;
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        auto out = image->row(y);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t pixel = in[x];
            out[x * 4] = static_cast<std::uint8_t>(pixel >> 16);
            out[x * 4 + 1] = static_cast<std::uint8_t>(pixel >> 8);
            out[x * 4 + 2] = static_cast<std::uint8_t>(pixel);
            out[x * 4 + 3] = opaque ? 255 : static_cast<std::uint8_t>(pixel >> 24);
        }
    }
    return std::make_shared<const RgbaImage>(std::move(*image));
}

class GtkWebView;

// Every web view alive in this process, with the data its signal handlers were connected
// with: their web processes are ended when the process exits (see `endWebProcessesAtExit`).
std::map<WebKitWebView*, void*>& liveViews() {
    static auto* views = new std::map<WebKitWebView*, void*>();
    return *views;
}

// Whatever still holds a view when the program ends (a thumbnail being made, a renderer
// nobody destroyed), its web process ends with the program: a process busy in a script
// would outlive it until the engine's watchdog noticed, seconds later. The view's handlers
// go first: what they would call (a main loop, a scheduler) is gone by then.
void endWebProcessesAtExit() {
    for (const auto& [view, handlers] : liveViews()) {
        g_signal_handlers_disconnect_by_data(view, handlers);
        webkit_web_view_terminate_web_process(view);
    }
    liveViews().clear();
}

// The memory-pressure settings of our web processes (see WebMemoryLimit.h).
WebKitMemoryPressureSettings* memoryPressureSettings() {
    unsigned limit = WebMemoryLimit::forThisMachineMebibytes();
#ifdef VORLITH_TEST_WEB_MEMORY_LIMIT
    // Test builds: a test lowers the limit, so that a page that allocates is ended soon.
    if (const char* lowered = std::getenv("VORLITH_TEST_WEB_MEMORY_LIMIT_MB")) {
        const long value = std::strtol(lowered, nullptr, 10);
        if (value > 0 && value < static_cast<long>(limit)) limit = static_cast<unsigned>(value);
    }
#endif
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, limit);
    // The strict threshold first: the conservative one must stay below it.
    webkit_memory_pressure_settings_set_strict_threshold(settings, WebMemoryLimit::strictThreshold);
    webkit_memory_pressure_settings_set_conservative_threshold(settings, WebMemoryLimit::conservativeThreshold);
    webkit_memory_pressure_settings_set_kill_threshold(settings, WebMemoryLimit::killThreshold);
    webkit_memory_pressure_settings_set_poll_interval(settings, WebMemoryLimit::pollInterval);
    return settings;
}

// What the scheme handler needs, kept alive by the web context as long as it may call.
struct EngineState {
    ItemScheme scheme;
    // The folder host each view may read from.
    std::map<WebKitWebView*, std::string> hosts;
    // The item file each view was asked to show, by its address: a refusal of that address
    // fails the load, where a refusal of anything else is a response the page reads.
    std::map<WebKitWebView*, std::pair<std::string, std::filesystem::path>> entries;
};

// The entry itself missing or refused: the load fails with why, as a missing file would;
// the engine's "Not Found" page would otherwise stand in for the wallpaper.
void failEntryRequest(WebKitURISchemeRequest* request, const std::filesystem::path& file, ItemScheme::Status status) {
    const std::string message = status == ItemScheme::Status::forbidden
                                    ? "The page " + file.string() + " may not be read"
                                    : "The page " + file.string() + " does not exist";
    GError* error =
        g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// A refusal as a web server gives it: a response the page sees (a fetch gets its status,
// a frame fires its load event), where an error would leave a frame loading for ever.
void refuseItemRequest(WebKitURISchemeRequest* request, ItemScheme::Status status) {
    const bool forbidden = status == ItemScheme::Status::forbidden;
    const char* reason = forbidden ? "Forbidden" : "Not Found";
    GObjectPtr<GInputStream> body(g_memory_input_stream_new_from_data(reason, -1, nullptr));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(body.get(), static_cast<gint64>(std::strlen(reason))));
    webkit_uri_scheme_response_set_status(response.get(), forbidden ? 403 : 404, reason);
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void answerItemRequest(WebKitURISchemeRequest* request, gpointer data) {
    auto& state = **static_cast<std::shared_ptr<EngineState>*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto host = state.hosts.find(view);
    ItemScheme::Answer answer{ItemScheme::Status::forbidden, std::nullopt};
    if (uri && host != state.hosts.end()) {
        // Only the view's own folder: another item's host is forbidden.
        const std::string prefix = std::string(ItemScheme::name) + "://" + host->second + "/";
        if (std::string_view(uri).substr(0, prefix.size()) == prefix) answer = state.scheme.answer(uri);
    }
    // The view's own entry, asked for by its main frame: the address it was told to load,
    // which is what the view shows or is about to.
    const std::pair<std::string, std::filesystem::path>* entry = nullptr;
    if (auto found = state.entries.find(view); uri && found != state.entries.end() && found->second.first == uri) {
        const char* shown = webkit_web_view_get_uri(view);
        if (shown && found->second.first == shown) entry = &found->second;
    }
    const auto refuse = [&](ItemScheme::Status status) {
        if (entry) {
            failEntryRequest(request, entry->second, status);
        } else {
            refuseItemRequest(request, status);
        }
    };
    if (!answer.file) {
        refuse(answer.status);
        return;
    }
    const auto& file = answer.file;
    GObjectPtr<GFile> handle(g_file_new_for_path(file->c_str()));
    GError* error = nullptr;
    GObjectPtr<GFileInputStream> stream(g_file_read(handle.get(), nullptr, &error));
    if (!stream) {
        if (error) g_error_free(error);
        refuse(ItemScheme::Status::notFound);
        return;
    }
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(*file, sizeError);
    gchar* contentType = g_content_type_guess(file->filename().c_str(), nullptr, 0, nullptr);
    gchar* mime = contentType ? g_content_type_get_mime_type(contentType) : nullptr;
    webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream.get()), sizeError ? -1 : static_cast<gint64>(size),
                                     mime ? mime : "application/octet-stream");
    g_free(mime);
    g_free(contentType);
}

class WebWidget final : public GtkOwnedWidgetView {
public:
    WebWidget(GtkWidget* widget, bool composited) : GtkOwnedWidgetView(widget), composited_(composited) {}
    // A composited page is drawn whole each frame over the view's opaque background. (Drawn
    // without compositing, the view shows nothing when its window has no back buffer.)
    bool drawsOpaqueFrames() const override { return composited_; }

private:
    const bool composited_;
};

// Whether GTK shows its windows on an X server (GDK's X11 display, by its type name: its
// header's X11 names clash with ours).
bool onX11() {
    GdkDisplay* display = gdk_display_get_default();
    const GType x11 = g_type_from_name("GdkX11Display");
    return display && x11 && G_TYPE_CHECK_INSTANCE_TYPE(display, x11);
}

// Whether GDK can draw with OpenGL here: WebKit composites pages through it.
bool gdkDrawsWithGL() {
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return false;
    GError* error = nullptr;
    GdkGLContext* context = gdk_window_create_gl_context(gdk_screen_get_root_window(screen), &error);
    const bool drawn = context && gdk_gl_context_realize(context, &error);
    if (error) g_error_free(error);
    if (context) g_object_unref(context);
    return drawn;
}

// How pages are drawn: composited through OpenGL (on the GPU where a render node exists, by
// the engine's default), or by the web process alone into images that this process copies
// onto the window.
enum class PageDrawing { engineDefault, composited, uncomposited };

PageDrawing pageDrawing() {
    if (hasGpuRenderNode()) return PageDrawing::engineDefault;
    // Without a GPU the compositing runs on a software GL. On X11 a frame then costs less in
    // all than one drawn without it, provided the page reaches the screen without a back
    // buffer (see `GtkNativeView::drawsOpaqueFrames`; through one, the X server spends more
    // on each frame than the rest together): our process does almost nothing per frame,
    // where it would copy every frame of the web process into the view. A page asking for
    // every frame gets several times more of them, though, and the software GL's threads and
    // memory come with it, so the program leaves GDK's OpenGL off there unless told
    // otherwise (main). Where it is off, and off X11, pages are drawn without compositing.
    if (onX11() && gdkDrawsWithGL()) return PageDrawing::composited;
    return PageDrawing::uncomposited;
}

class GtkWebView final : public WebView {
public:
    GtkWebView(WebKitWebContext* context, std::shared_ptr<EngineState> state, Scheduler& scheduler,
               const WebViewConfiguration& configuration)
        : state_(std::move(state)),
          scheduler_(scheduler),
          configuration_(configuration),
          cancellable_(g_cancellable_new()),
          layer_(std::make_shared<Layer>()) {
        contentManager_.reset(webkit_user_content_manager_new());
        addScript(mediaControlScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
        addScript(refusedFrameScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
        if (isPlainName(configuration.messageHandlerName)) {
            // Only the main frame can post: the handler exists in our private world alone,
            // and only the main frame gets the page-world stand-in that reaches it.
            const std::string eventType = "vorlith-message-" + configuration.messageHandlerName;
            addScript(messageShim(configuration.messageHandlerName, eventType), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                      nullptr);
            addScript(messageForwarder(configuration.messageHandlerName, eventType),
                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, privateWorld);
        }
        if (!configuration.userScript.empty()) {
            WebKitUserScript* script =
                webkit_user_script_new(configuration.userScript.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(contentManager_.get(), script);
            webkit_user_script_unref(script);
        }
        if (isPlainName(configuration.messageHandlerName)) {
            const std::string signal = "script-message-received::" + configuration.messageHandlerName;
            g_signal_connect(contentManager_.get(), signal.c_str(), G_CALLBACK(&GtkWebView::messageReceived), this);
            webkit_user_content_manager_register_script_message_handler_in_world(
                contentManager_.get(), configuration.messageHandlerName.c_str(), privateWorld);
        }
        WebKitSettings* settings = webkit_settings_new();
        // Pages may play with sound without a gesture, like a wallpaper must; they never
        // read files beyond what the item scheme serves.
        webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
        webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
        webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        // Item files come without a declared charset; pages that name theirs keep it.
        webkit_settings_set_default_charset(settings, "utf-8");
        static const PageDrawing drawing = pageDrawing();
        if (drawing != PageDrawing::engineDefault)
            webkit_settings_set_hardware_acceleration_policy(settings, drawing == PageDrawing::composited
                                                                           ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                           : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        const bool composited =
            webkit_settings_get_hardware_acceleration_policy(settings) == WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
        WebKitWebsitePolicies* policies =
            webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
        GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                                    "user-content-manager", contentManager_.get(), "website-policies",
                                                    policies, nullptr));
        g_object_unref(policies);
        g_object_unref(settings);
        view_ = WEBKIT_WEB_VIEW(widget);
        GdkRGBA black{0, 0, 0, 1};
        webkit_web_view_set_background_color(view_, &black);
        // Composited by choice or by the engine's default (which composites every page on
        // engines that no longer composite on demand).
        widget_ = std::make_shared<WebWidget>(widget, composited);
        layer_->nativeView = widget_;
        g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkWebView::loadChanged), this);
        g_signal_connect(view_, "load-failed", G_CALLBACK(&GtkWebView::loadFailed), this);
        g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkWebView::processTerminated), this);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWebView::decidePolicy), this);
        g_signal_connect(view_, "create", G_CALLBACK(&GtkWebView::createWindow), this);
        g_signal_connect(view_, "permission-request", G_CALLBACK(&GtkWebView::permissionRequested), this);
        g_signal_connect(view_, "context-menu", G_CALLBACK(&GtkWebView::refuseContextMenu), this);
        // Nothing a page does opens anything on the desktop or waits for a person: each of
        // these would show a dialog, a menu or a window (and a dialog's own loop would hold
        // the program's quit until someone answered it).
        g_signal_connect(view_, "print", G_CALLBACK(&GtkWebView::refusePrint), this);
        g_signal_connect(view_, "run-file-chooser", G_CALLBACK(&GtkWebView::refuseFileChooser), this);
        g_signal_connect(view_, "run-color-chooser", G_CALLBACK(&GtkWebView::refuseColorChooser), this);
        g_signal_connect(view_, "show-option-menu", G_CALLBACK(&GtkWebView::refuseOptionMenu), this);
        g_signal_connect(view_, "script-dialog", G_CALLBACK(&GtkWebView::answerScriptDialog), this);
        g_signal_connect(view_, "enter-fullscreen", G_CALLBACK(&GtkWebView::refuseFullScreen), this);
        g_signal_connect(view_, "authenticate", G_CALLBACK(&GtkWebView::refuseAuthentication), this);
        g_signal_connect(view_, "show-notification", G_CALLBACK(&GtkWebView::refuseNotification), this);
        liveViews()[view_] = this;
    }

    ~GtkWebView() override {
        g_cancellable_cancel(cancellable_.get());
        requestTimer_.cancel();
        dropHost();
        g_signal_handlers_disconnect_by_data(view_, this);
        g_signal_handlers_disconnect_by_data(contentManager_.get(), this);
        webkit_web_view_stop_loading(view_);
        // The page's process ends with the view, at once: one busy in a script would
        // otherwise run on until the engine's watchdog noticed, long after.
        liveViews().erase(view_);
        webkit_web_view_terminate_web_process(view_);
        layer_->nativeView = nullptr;
        if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_)))
            gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(view_));
    }

    void loadFile(const std::filesystem::path& file, const std::filesystem::path& readAccessFolder) override {
        requestTimer_.cancel();
        dropHost();
        host_ = state_->scheme.add(readAccessFolder);
        state_->hosts[view_] = *host_;
        std::optional<std::string> address = state_->scheme.address(*host_, file);
        if (!address) {
            // An entry that resolves outside its folder (a link out of the item) is never
            // shown: the load fails at once, saying why, as a failed navigation would.
            webkit_web_view_stop_loading(view_);
            const std::string description = "The page " + file.string() + " lies outside the folder it may read (" +
                                            readAccessFolder.string() + ")";
            scheduler_.post(lifetime_.wrap([this, description] {
                if (onFailProvisional) onFailProvisional(WebLoadError{std::nullopt, description});
            }));
            return;
        }
        state_->entries[view_] = {*address, file};
        webkit_web_view_load_uri(view_, address->c_str());
    }

    void loadAddress(const std::string& address) override {
        dropHost();
        requestTimer_.cancel();
        timedOut_ = false;
        webkit_web_view_load_uri(view_, address.c_str());
        // WebKitGTK has no request time-out of its own: a request without an answer by then
        // is stopped and reported as timed out.
        requestTimer_ = scheduler_.after(configuration_.requestTimeout, [this] {
            timedOut_ = true;
            webkit_web_view_stop_loading(view_);
        });
    }

    void stopLoading() override { webkit_web_view_stop_loading(view_); }
    bool isLoading() const override { return webkit_web_view_is_loading(view_); }

    void evaluateScript(const std::string& script, std::function<void()> completion) override {
        auto* pending = new std::function<void()>(std::move(completion));
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            cancellable_.get(), &GtkWebView::scriptEvaluated, pending);
    }

    void takeSnapshot(std::function<void(std::shared_ptr<const RgbaImage>)> completion) override {
        auto* pending = new std::function<void(std::shared_ptr<const RgbaImage>)>(std::move(completion));
        webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                     cancellable_.get(), &GtkWebView::snapshotTaken, pending);
    }

    void setPageMuted(bool muted) override {
        pageMuted_ = muted;
        applyMute();
    }

    // Every frame's media and Web Audio are suspended by the script each frame carries;
    // the view stays muted meanwhile whatever the page does, so nothing is heard.
    void setMediaSuspended(bool suspended) override {
        mediaSuspended_ = suspended;
        const char* script = suspended ? "window.__vorlithMedia && window.__vorlithMedia.suspend()"
                                       : "window.__vorlithMedia && window.__vorlithMedia.resume()";
        webkit_web_view_evaluate_javascript(view_, script, -1, nullptr, nullptr, cancellable_.get(),
                                            &GtkWebView::privateScriptEvaluated, nullptr);
        // After the script: a page muted first has its audio contexts interrupted by the
        // engine, and a suspension asked for then is refused.
        applyMute();
    }

    void setHidden(bool hidden) override {
        layer_->hidden = hidden;
        // Hiding unmaps the page: WebKit then marks it hidden and stops its frames.
        gtk_widget_set_visible(GTK_WIDGET(view_), !hidden);
    }
    bool isHidden() const override { return layer_->hidden; }

    void terminateWebProcess() override { webkit_web_view_terminate_web_process(view_); }

    void removeBridge() override {
        webkit_user_content_manager_remove_all_scripts(contentManager_.get());
        if (isPlainName(configuration_.messageHandlerName)) {
            g_signal_handlers_disconnect_by_data(contentManager_.get(), this);
            webkit_user_content_manager_unregister_script_message_handler_in_world(
                contentManager_.get(), configuration_.messageHandlerName.c_str(), privateWorld);
        }
    }

    std::shared_ptr<Layer> layer() const override { return layer_; }

    WebKitWebView* webView() const { return view_; }

private:
    void addScript(const std::string& source, WebKitUserContentInjectedFrames frames, const char* world) {
        WebKitUserScript* script =
            world ? webkit_user_script_new_for_world(
                        source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
                  : webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                           nullptr);
        webkit_user_content_manager_add_script(contentManager_.get(), script);
        webkit_user_script_unref(script);
    }

    void applyMute() { webkit_web_view_set_is_muted(view_, pageMuted_ || mediaSuspended_); }

    void dropHost() {
        state_->entries.erase(view_);
        if (!host_) return;
        state_->hosts.erase(view_);
        state_->scheme.remove(*host_);
        host_.reset();
    }

    bool showsItemPage() const {
        const char* uri = webkit_web_view_get_uri(view_);
        const std::string prefix = std::string(ItemScheme::name) + ":";
        return uri && std::string_view(uri).substr(0, prefix.size()) == prefix;
    }

    static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<GtkWebView*>(data);
        switch (event) {
            case WEBKIT_LOAD_STARTED: self->failure_.reset(); break;
            case WEBKIT_LOAD_REDIRECTED: break;
            case WEBKIT_LOAD_COMMITTED:
                self->requestTimer_.cancel();
                self->committed_ = true;
                if (self->onCommit) self->onCommit();
                break;
            case WEBKIT_LOAD_FINISHED: {
                // A failure is reported here, after it, when the view no longer loads.
                std::optional<WebLoadError> failure = std::move(self->failure_);
                self->failure_.reset();
                if (!failure) {
                    if (self->onFinish) self->onFinish();
                } else if (self->failedBeforeCommit_) {
                    if (self->onFailProvisional) self->onFailProvisional(*failure);
                } else if (self->onFail) {
                    self->onFail(*failure);
                }
                break;
            }
        }
    }

    static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent event, gchar*, GError* error, gpointer data) {
        auto* self = static_cast<GtkWebView*>(data);
        self->requestTimer_.cancel();
        WebLoadError failure{urlErrorCode(error), error && error->message ? error->message : "unknown error"};
        if (self->timedOut_) {
            self->timedOut_ = false;
            failure = WebLoadError{UrlErrorCode::timedOut, "The request timed out."};
        }
        self->failure_ = failure;
        self->failedBeforeCommit_ = event != WEBKIT_LOAD_COMMITTED;
        // No error page: a page that fails shows what was there, as it does elsewhere.
        return TRUE;
    }

    static void processTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* self = static_cast<GtkWebView*>(data);
        self->failure_.reset();
        WebProcessTermination why = WebProcessTermination::crashed;
        if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) why = WebProcessTermination::exceededMemoryLimit;
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) why = WebProcessTermination::ended;
        if (self->onWebProcessTerminated) self->onWebProcessTerminated(why);
    }

    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
        switch (type) {
            case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
                auto* action = webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                WebKitURIRequest* request = webkit_navigation_action_get_request(action);
                const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
                gchar* scheme = uri ? g_uri_parse_scheme(uri) : nullptr;
                const bool toFile = scheme && g_ascii_strcasecmp(scheme, "file") == 0;
                g_free(scheme);
                if (toFile) {
                    webkit_policy_decision_ignore(decision);
                    return TRUE;
                }
                return FALSE;
            }
            case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
            case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
                // What the page cannot show would become a download: refused.
                if (!webkit_response_policy_decision_is_mime_type_supported(
                        WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
                    webkit_policy_decision_ignore(decision);
                    return TRUE;
                }
                return FALSE;
        }
        return FALSE;
    }

    static GtkWidget* createWindow(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    static gboolean permissionRequested(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
        webkit_permission_request_deny(request);
        return TRUE;
    }

    static gboolean refuseContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
        return TRUE;
    }

    // window.print(): handled, so the engine's Print dialog never shows; nothing prints.
    static gboolean refusePrint(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }

    static gboolean refuseFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
        webkit_file_chooser_request_cancel(request);
        return TRUE;
    }

    static gboolean refuseColorChooser(WebKitWebView*, WebKitColorChooserRequest* request, gpointer) {
        webkit_color_chooser_request_cancel(request);
        return TRUE;
    }

    static gboolean refuseOptionMenu(WebKitWebView*, WebKitOptionMenu* menu, GdkEvent*, GdkRectangle*, gpointer) {
        webkit_option_menu_close(menu);
        return TRUE;
    }

    // alert() returns, confirm() is false, prompt() is null, and leaving a page that asks
    // first (beforeunload) goes ahead: each answered at once, as by a person who closes it.
    static gboolean answerScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
        switch (webkit_script_dialog_get_dialog_type(dialog)) {
            case WEBKIT_SCRIPT_DIALOG_ALERT: break;
            case WEBKIT_SCRIPT_DIALOG_CONFIRM: webkit_script_dialog_confirm_set_confirmed(dialog, FALSE); break;
            case WEBKIT_SCRIPT_DIALOG_PROMPT: break;
            case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
                webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
                break;
        }
        return TRUE;
    }

    // The page stays the size of its display: its request for full screen is refused.
    static gboolean refuseFullScreen(WebKitWebView*, gpointer) { return TRUE; }

    // No one is asked for a name and password: the request goes on without them, and the
    // page gets the server's refusal, as it would from a person who dismissed the dialog.
    static gboolean refuseAuthentication(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) {
        webkit_authentication_request_authenticate(request, nullptr);
        return TRUE;
    }

    static gboolean refuseNotification(WebKitWebView*, WebKitNotification*, gpointer) { return TRUE; }

    static void messageReceived(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* self = static_cast<GtkWebView*>(data);
        if (!self->onScriptMessage) return;
        // The forwarder posts the page's message as its JSON text.
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!value || !jsc_value_is_string(value)) return;
        gchar* json = jsc_value_to_string(value);
        WebScriptMessage message{json ? json : "null", self->showsItemPage()};
        g_free(json);
        self->onScriptMessage(message);
    }

    static void scriptEvaluated(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> completion(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error) g_error_free(error);
        if (!cancelled && *completion) (*completion)();
    }

    static void privateScriptEvaluated(GObject* source, GAsyncResult* result, gpointer) {
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value) g_object_unref(value);
    }

    static void snapshotTaken(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::shared_ptr<const RgbaImage>)>> completion(
            static_cast<std::function<void(std::shared_ptr<const RgbaImage>)>*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error) g_error_free(error);
        std::shared_ptr<const RgbaImage> image = imageFromSurface(surface);
        if (surface) cairo_surface_destroy(surface);
        if (!cancelled) (*completion)(std::move(image));
    }

    std::shared_ptr<EngineState> state_;
    Scheduler& scheduler_;
    WebViewConfiguration configuration_;
    GObjectPtr<GCancellable> cancellable_;
    GObjectPtr<WebKitUserContentManager> contentManager_;
    WebKitWebView* view_ = nullptr;
    std::shared_ptr<WebWidget> widget_;
    std::shared_ptr<Layer> layer_;
    std::optional<std::string> host_;
    Timer requestTimer_;
    bool timedOut_ = false;
    bool committed_ = false;
    std::optional<WebLoadError> failure_;
    bool failedBeforeCommit_ = false;
    bool pageMuted_ = false;
    bool mediaSuspended_ = false;
    // Goes first, with the view: posted reports find nothing to call.
    LifetimeToken lifetime_;
};

class GtkWebEngine final : public WebEngine {
public:
    GtkWebEngine(Scheduler& scheduler, const std::optional<std::filesystem::path>& dataFolder)
        : scheduler_(scheduler), state_(std::make_shared<EngineState>()) {
        WebKitWebsiteDataManager* storage = nullptr;
        if (dataFolder) {
            const std::string base = (*dataFolder / "data").string();
            const std::string cache = (*dataFolder / "cache").string();
            storage = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                                      cache.c_str(), nullptr);
        } else {
            storage = webkit_website_data_manager_new_ephemeral();
        }
        WebKitMemoryPressureSettings* memory = memoryPressureSettings();
        context_.reset(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", storage,
                                                       "memory-pressure-settings", memory, nullptr)));
        webkit_memory_pressure_settings_free(memory);
        g_object_unref(storage);
        static const bool endsAtExit = std::atexit(&endWebProcessesAtExit) == 0;
        (void)endsAtExit;
        webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        webkit_web_context_register_uri_scheme(
            context_.get(), ItemScheme::name.data(), &answerItemRequest, new std::shared_ptr<EngineState>(state_),
            [](gpointer data) { delete static_cast<std::shared_ptr<EngineState>*>(data); });
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
        // Secure, so pages get what secure contexts may use, and open to fetch() within one
        // item (a local scheme would refuse a page its own files). Other pages never read an
        // item's files: the handler answers a view only from the folder it was given.
        webkit_security_manager_register_uri_scheme_as_secure(security, ItemScheme::name.data());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ItemScheme::name.data());
        g_signal_connect(context_.get(), "download-started", G_CALLBACK(&GtkWebEngine::refuseDownload), nullptr);
    }

    std::unique_ptr<WebView> makeView(const WebViewConfiguration& configuration) override {
        return std::make_unique<GtkWebView>(context_.get(), state_, scheduler_, configuration);
    }

private:
    static void refuseDownload(WebKitWebContext*, WebKitDownload* download, gpointer) {
        webkit_download_cancel(download);
    }

    Scheduler& scheduler_;
    std::shared_ptr<EngineState> state_;
    GObjectPtr<WebKitWebContext> context_;
};

}  // namespace

}  // namespace vorlith::platform

// The module's one entry point, looked up by name after the module is loaded.
extern "C" vorlith::platform::WebEngine* vorlithMakeWebKitEngine(vorlith::platform::Scheduler& scheduler,
                                                                 const std::filesystem::path* dataFolder) {
    return new vorlith::platform::GtkWebEngine(
        scheduler, dataFolder ? std::optional<std::filesystem::path>(*dataFolder) : std::nullopt);
}
