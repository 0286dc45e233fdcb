#pragma once

#include "platform/image/RgbaImage.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vorlith {

// The outcome of one still extraction of a scene.
struct WESceneResult {
    // The still (opaque), the canvas size in scene units and the mean transparency of the
    // composite before it was laid on black, from 0 (opaque) to 1.
    struct Image {
        platform::RgbaImage image;
        double width = 0;
        double height = 0;
        double transparency = 0;
    };
    // The bytes of a video the scene's main layer carries, to use instead of a still.
    struct Video {
        std::vector<std::uint8_t> data;
    };
    // No background; a one-line English reason, only ever logged.
    struct None {
        std::string reason;
    };

    std::variant<Image, Video, None> value;

    static WESceneResult none(std::string reason) { return {None{std::move(reason)}}; }
    const Image* image() const { return std::get_if<Image>(&value); }
    const Video* video() const { return std::get_if<Video>(&value); }
    // The reason of a `none`, or the empty text.
    std::string reason() const {
        const auto* none = std::get_if<None>(&value);
        return none ? none->reason : std::string();
    }
};

}  // namespace vorlith
