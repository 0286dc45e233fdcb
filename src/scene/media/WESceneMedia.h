#pragma once

// The media stage: scene sounds and their player, video textures, the codecs module they
// decode through, and the now-playing media scripts and materials show. It uses the graph
// and the load's files alone.

#include "core/nowplaying/CoverColors.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vorlith {

// The now-playing record handed to live scenes: what the music players play, with the
// cover picture. Scripts hear of its changes as media events; materials sample its cover.
struct WESceneMedia {
    enum class Playback : int { stopped = 0, playing = 1, paused = 2 };
    // None for a raw value that names no state.
    static std::optional<Playback> playbackFrom(int raw);

    struct Cover {
        static constexpr std::int64_t maxSide = 512;

        // A change counter chosen by its maker: new for each cover, so covers compare by it.
        std::int64_t id = 0;
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::vector<std::uint8_t> pixels;  // RGBA, rows from the top, premultiplied
        CoverColors colors = CoverColors::none;

        // Two covers with one id are one picture, whatever their other fields.
        friend bool operator==(const Cover& left, const Cover& right) { return left.id == right.id; }
    };

    // What one change tells the scripts. The hook code of each kind is its index in the
    // scripts' handler table, not its position here.
    struct StatusEvent {
        bool enabled = false;
        friend bool operator==(const StatusEvent&, const StatusEvent&) = default;
    };
    struct PropertiesEvent;
    struct ThumbnailEvent {
        std::optional<Cover> cover;
        friend bool operator==(const ThumbnailEvent&, const ThumbnailEvent&) = default;
    };
    struct PlaybackEvent {
        Playback playback = Playback::stopped;
        friend bool operator==(const PlaybackEvent&, const PlaybackEvent&) = default;
    };
    struct TimelineEvent {
        double position = 0;
        double duration = 0;
        friend bool operator==(const TimelineEvent&, const TimelineEvent&) = default;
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

    // A NaN position or duration is never equal, so a record holding one always counts as news.
    friend bool operator==(const WESceneMedia&, const WESceneMedia&) = default;

    struct Event;
    // The most user-perceived characters of a text a script is sent.
    static constexpr std::int32_t maxCharacters = 1024;

    // What a script that knew `old` must hear to know `now`; absent media means the media
    // information is off.
    static std::vector<Event> events(const std::optional<WESceneMedia>& old, const std::optional<WESceneMedia>& now);
    // The text handed to the scripts: a list of [hook code, payload] pairs.
    static std::string json(const std::vector<Event>& events);
    // `text` cut after its first `count` user-perceived characters, never inside one.
    static std::string firstCharacters(const std::string& text, std::int32_t count);
};

struct WESceneMedia::PropertiesEvent {
    WESceneMedia media;  // only its texts are sent
    friend bool operator==(const PropertiesEvent&, const PropertiesEvent&) = default;
};

// One media event. Kinds are listed in the order a script hears them: status,
// properties, thumbnail, playback, timeline.
struct WESceneMedia::Event {
    using Kind = std::variant<StatusEvent, PropertiesEvent, ThumbnailEvent, PlaybackEvent, TimelineEvent>;
    Kind kind;

    // The scripts' handler this event goes to: status 0, playback 1, properties 2,
    // thumbnail 3, timeline 4.
    int hookCode() const;
    // The event's fields as one JSON object without spaces.
    std::string payload() const;

    friend bool operator==(const Event&, const Event&) = default;
};

}  // namespace vorlith
