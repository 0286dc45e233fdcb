#pragma once

#include "core/nowplaying/CoverColors.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

// The now-playing record handed to live scenes. The desktop only passes it on and compares
// it, so this declares what that needs; the scene media code fills it.
struct WESceneMedia {
    enum class Playback { stopped, playing, paused };

    struct Cover {
        // A change counter chosen by its maker: new for each cover, so covers compare by it.
        std::int64_t id = 0;
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::vector<std::uint8_t> pixels;  // RGBA, rows from the top
        CoverColors colors = CoverColors::none;
    };

    Playback playback = Playback::stopped;
    std::string title;
    std::string artist;
    std::string subTitle;
    std::string albumTitle;
    std::string albumArtist;
    std::string genres;
    std::string contentType;
    std::optional<double> position;
    std::optional<double> duration;
    std::optional<Cover> cover;

    // Covers compare by `id` alone: their pixels are the maker's to change.
    friend bool operator==(const WESceneMedia& left, const WESceneMedia& right) {
        bool sameCover =
            left.cover.has_value() == right.cover.has_value() && (!left.cover || left.cover->id == right.cover->id);
        return left.playback == right.playback && left.title == right.title && left.artist == right.artist &&
               left.subTitle == right.subTitle && left.albumTitle == right.albumTitle &&
               left.albumArtist == right.albumArtist && left.genres == right.genres &&
               left.contentType == right.contentType && left.position == right.position &&
               left.duration == right.duration && sameCover;
    }
};

}  // namespace vorlith
