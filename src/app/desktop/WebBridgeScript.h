#pragma once

#include <string>
#include <string_view>

namespace vorlith {

// The script injected at document start into every frame of a web wallpaper: the page-side
// half of what the web renderer and a page say to each other. It defines the frozen
// `window.__vorlith` (setAudio, mouse, applyProperties, audio), the Wallpaper Engine page
// globals, keeps every media element and Web Audio graph of the page and of its child
// frames at the renderer's volume and mute, and posts through the handler whether the main
// frame listens to audio.
struct WebBridgeScript {
    static constexpr std::string_view handlerName = "vorlithAudio";

    // Built once, on first use.
    static const std::string& source();
};

}  // namespace vorlith
