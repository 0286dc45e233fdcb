/*
 * Builds the JavaScript that a web wallpaper's page runs beside its own scripts, put together as
 * text from four fragments inside one function scope. The fragments share variables: the first
 * holds the volume, the mute and the sets of known elements and gains, the second routes Web Audio
 * through gains kept in those sets, the third passes the state from parent to child frame, and the
 * fourth publishes the functions the renderer calls. A change enters at `setAudio`, reaches
 * elements, then master gains, then child frames, where the same steps repeat. The patches must be
 * in place before the page's own code calls `play` or `connect`.
 */
#include "app/desktop/WebBridgeScript.h"

#include "platform/web/ItemScheme.h"

namespace vorlith {
namespace {

// State, and the audio state applied to one element and to all of them.
constexpr std::string_view audioPart = R"JS(
  var audio = { volume: 1, muted: false };
  var mutedByUs = new WeakSet();
  var routed = new WeakSet();
  var played = new Set();
  var seen = new WeakSet();
  var masterGains = new WeakMap();
  var gains = new Set();
  var audioHandler = null;
  var audioListener = null;
  function gainValue() { return audio.muted ? 0 : audio.volume; }
  function isMedia(node) { return typeof HTMLMediaElement !== 'undefined' && node instanceof HTMLMediaElement; }
  function applyTo(element) {
    try {
      var wanted = routed.has(element) ? 1 : audio.volume;
      if (element.volume !== wanted) element.volume = wanted;
      if (audio.muted) {
        if (!element.muted) { element.muted = true; mutedByUs.add(element); }
      } else if (mutedByUs.has(element)) {
        mutedByUs.delete(element);
        element.muted = false;
      }
    } catch (e) {}
  }
  function applyToAll() {
    var list = document.querySelectorAll('audio, video');
    for (var i = 0; i < list.length; i++) applyTo(list[i]);
    played.forEach(function (ref) {
      var element = ref.deref();
      if (element) applyTo(element); else played.delete(ref);
    });
  }
  var mediaPrototype = window.HTMLMediaElement && HTMLMediaElement.prototype;
  if (mediaPrototype) {
    var originalPlay = mediaPrototype.play;
    mediaPrototype.play = function () {
      if (!seen.has(this)) { seen.add(this); played.add(new WeakRef(this)); }
      applyTo(this);
      return originalPlay.apply(this, arguments);
    };
  }
  document.addEventListener('play', function (event) { if (isMedia(event.target)) applyTo(event.target); }, true);
  new MutationObserver(function (records) {
    records.forEach(function (record) {
      record.addedNodes.forEach(function (node) {
        if (node.nodeType !== 1) return;
        if (isMedia(node)) { applyTo(node); return; }
        var inner = node.querySelectorAll('audio, video');
        for (var i = 0; i < inner.length; i++) applyTo(inner[i]);
      });
    });
  }).observe(document, { childList: true, subtree: true });
)JS";

// Web Audio: every live context's destination is reached through one master gain.
constexpr std::string_view webAudioPart = R"JS(
  var nodePrototype = window.AudioNode && AudioNode.prototype;
  var originalConnect = nodePrototype && nodePrototype.connect;
  var originalDisconnect = nodePrototype && nodePrototype.disconnect;
  function isLiveDestination(node) {
    return typeof AudioDestinationNode !== 'undefined' && node instanceof AudioDestinationNode &&
      !!node.context && !(typeof OfflineAudioContext !== 'undefined' && node.context instanceof OfflineAudioContext);
  }
  function masterGainOf(destination, create) {
    var context = destination.context;
    var gain = masterGains.get(context);
    if (!gain && create) {
      gain = context.createGain();
      gain.gain.value = gainValue();
      originalConnect.call(gain, context.destination);
      masterGains.set(context, gain);
      gains.add(new WeakRef(gain));
    }
    return gain;
  }
  if (nodePrototype) {
    nodePrototype.connect = function (target) {
      if (isLiveDestination(target)) {
        var args = Array.prototype.slice.call(arguments);
        args[0] = masterGainOf(target, true);
        originalConnect.apply(this, args);
        return target;
      }
      return originalConnect.apply(this, arguments);
    };
    nodePrototype.disconnect = function (target) {
      if (arguments.length > 0 && isLiveDestination(target)) {
        var gain = masterGainOf(target, false);
        if (gain) {
          var args = Array.prototype.slice.call(arguments);
          args[0] = gain;
          return originalDisconnect.apply(this, args);
        }
      }
      return originalDisconnect.apply(this, arguments);
    };
  }
  var wrappedContexts = [];
  [window.AudioContext, window.webkitAudioContext].forEach(function (Context) {
    if (!Context || !Context.prototype.createMediaElementSource) return;
    if (wrappedContexts.indexOf(Context.prototype) >= 0) return;
    wrappedContexts.push(Context.prototype);
    var originalCreate = Context.prototype.createMediaElementSource;
    Context.prototype.createMediaElementSource = function (element) {
      var source = originalCreate.apply(this, arguments);
      routed.add(element);
      applyTo(element);
      return source;
    };
  });
)JS";

// Frames: a child asks its parent for the state and follows it.
constexpr std::string_view framesPart = R"JS(
  function setAudio(volume, muted) {
    var number = Number(volume);
    audio.volume = isFinite(number) ? Math.min(1, Math.max(0, number)) : 1;
    audio.muted = !!muted;
    applyToAll();
    var value = gainValue();
    gains.forEach(function (ref) {
      var gain = ref.deref();
      if (gain) { try { gain.gain.value = value; } catch (e) {} } else gains.delete(ref);
    });
    for (var i = 0; i < window.frames.length; i++) {
      try { window.frames[i].postMessage({ vorlith: 'audio', volume: audio.volume, muted: audio.muted }, '*'); } catch (e) {}
    }
  }
  window.addEventListener('message', function (event) {
    var data = event.data;
    if (!data || typeof data !== 'object' || typeof data.vorlith !== 'string') return;
    if (data.vorlith === 'audio' && window.parent !== window && event.source === window.parent) {
      event.stopImmediatePropagation();
      setAudio(data.volume, data.muted);
    } else if (data.vorlith === 'audio?' && event.source && event.source !== window && event.source.parent === window) {
      event.stopImmediatePropagation();
      try { event.source.postMessage({ vorlith: 'audio', volume: audio.volume, muted: audio.muted }, '*'); } catch (e) {}
    }
  }, true);
  if (window.parent !== window) {
    try { window.parent.postMessage({ vorlith: 'audio?' }, '*'); } catch (e) {}
  }
)JS";

// The page's interface: mouse, properties, audio listener and spectrum.
constexpr std::string_view pagePart = R"JS(
  function mouse(x, y) {
    var target = document.elementFromPoint(x, y) || document;
    var init = { bubbles: true, cancelable: true, composed: true, view: window,
                 clientX: x, clientY: y, screenX: x, screenY: y };
    if (typeof PointerEvent !== 'undefined') {
      var pointerInit = Object.assign({ pointerId: 1, pointerType: 'mouse', isPrimary: true }, init);
      target.dispatchEvent(new PointerEvent('pointermove', pointerInit));
    }
    target.dispatchEvent(new MouseEvent('mousemove', init));
  }
  function applyProperties(user, general) {
    var listener = typeof wallpaperPropertyListener !== 'undefined' ? wallpaperPropertyListener : undefined;
    if (!listener) return;
    try {
      if (user !== null && user !== undefined && typeof listener.applyUserProperties === 'function')
        listener.applyUserProperties(user);
    } finally {
      if (general !== null && general !== undefined && typeof listener.applyGeneralProperties === 'function')
        listener.applyGeneralProperties(general);
    }
  }
  function deliverAudio(samples) {
    if (audioListener && location.protocol === ITEM_PROTOCOL) audioListener(samples);
  }
  var handlers = window.webkit && window.webkit.messageHandlers;
  audioHandler = (handlers && handlers[HANDLER_NAME]) || null;
  window.wallpaperRegisterAudioListener = function (listener) {
    var had = audioListener !== null;
    audioListener = typeof listener === 'function' ? listener : null;
    var has = audioListener !== null;
    // Only the main frame's wish counts: the handler cannot tell frames apart.
    if (had !== has && audioHandler && window.top === window) {
      try { audioHandler.postMessage(has); } catch (e) {}
    }
  };
  Object.defineProperty(window, '__vorlith', {
    value: Object.freeze({ setAudio: setAudio, mouse: mouse, applyProperties: applyProperties, audio: deliverAudio }),
    writable: false, enumerable: false, configurable: false
  });
  ['wallpaperRegisterMediaStatusListener', 'wallpaperRegisterMediaPropertiesListener',
   'wallpaperRegisterMediaThumbnailListener', 'wallpaperRegisterMediaPlaybackListener',
   'wallpaperRegisterMediaTimelineListener'].forEach(function (name) {
    if (!(name in window)) window[name] = function () {};
  });
)JS";

// Joins the fragments into one function that is called on the spot, so their variables stay out of
// the page's globals. Function declarations are hoisted through the whole scope, but a `var` has
// its value only once its line has run, which is why the order of the pieces below matters.
std::string build() {
    // `'use strict'` counts as a directive only as the function's first statement. The check after
    // it ends a second run in the same window before anything is patched again; without it `play`
    // and `connect` would be wrapped twice, and `defineProperty` would throw on the property that
    // cannot be redefined.
    std::string source = "(function () {\n  'use strict';\n  if (window.__vorlith) return;\n";
    // Both constants are pasted between single quotes without escaping, so neither name may
    // contain a quote or a backslash. This one has to match the name the web view registers its
    // message handler under, otherwise `audioHandler` stays null and no listening wish is posted.
    source += "  var HANDLER_NAME = '" + std::string(WebBridgeScript::handlerName) + "';\n";
    // The colon is added because `location.protocol` includes it; without it the comparison in
    // `deliverAudio` would fail on every page and the listener would hear nothing.
    source += "  var ITEM_PROTOCOL = '" + std::string(platform::ItemScheme::name) + ":';\n";
    // Comes first because it creates the sets and maps the later fragments fill. An element that
    // is already muted is not entered in `mutedByUs`, so unmuting leaves it alone; one the bridge
    // muted is entered and released again.
    source += audioPart;
    // Elements routed into Web Audio are held at volume 1, since the master gain already applies
    // the volume: at 0.5 the sound would otherwise be scaled twice, to 0.25. The gain itself is
    // attached with the original `connect`, because the patched one would lead it back into
    // itself.
    source += webAudioPart;
    // Ends by asking the parent frame for its state. The answer arrives as a later message event,
    // so the fragment after this one has run by then.
    source += framesPart;
    // Publishes `setAudio` from the fragment before it, and fills in `audioHandler`, which has
    // been null until here.
    source += pagePart;
    source += "})();\n";
    return source;
}

}  // namespace

// The reference stays valid until the program ends, so callers may keep it instead of copying the
// text.
const std::string& WebBridgeScript::source() {
    // A function-local static is initialised on the first call, and once even if threads race for
    // it.
    static const std::string text = build();
    return text;
}

}  // namespace vorlith
