/*
 * Compares two states of the playing media and writes what changed as JSON for scripts. `events`
 * turns the old and new state into a list of typed events, and `json` writes each as a pair of
 * hook code and payload. Text fields are cut to a character limit and quoted on the way out, so
 * comparison works on the full strings and only the output is shortened.
 */
#include "scene/media/WESceneMedia.h"

#include "core/script/WEScriptTransform.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <string_view>
#include <tuple>

namespace vorlith {

namespace {

// The shortest text that reads back to the same double, always with a fraction or an
// exponent so scripts see a real number; JSON has no form for infinities and NaN, so those
// are sent as 0.
std::string number(double value) {
    if (!std::isfinite(value)) return "0";
    // The longest shortest form of a double is 24 characters, so the conversion cannot run out of
    // room.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // 180 comes out as "180" and becomes "180.0", while "1e+30" already has an exponent and is
    // left alone.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string color(const CoverColors::Color& value) {
    return "[" + number(value.red) + "," + number(value.green) + "," + number(value.blue) + "]";
}

// A tuple of references, so comparing two copies no strings; both media must outlive it.
auto texts(const WESceneMedia& media) {
    return std::tie(media.title, media.artist, media.subTitle, media.albumTitle, media.albumArtist, media.genres,
                    media.contentType);
}

std::string text(const std::string& value) {
    return WEScriptTransform::quoted(WESceneMedia::firstCharacters(value, WESceneMedia::maxCharacters));
}

}  // namespace

std::optional<WESceneMedia::Playback> WESceneMedia::playbackFrom(int raw) {
    // Checked before the cast, so a number outside 0 to 2 never becomes a `Playback`.
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<Playback>(raw);
}

std::vector<WESceneMedia::Event> WESceneMedia::events(const std::optional<WESceneMedia>& old,
                                                      const std::optional<WESceneMedia>& now) {
    std::vector<Event> events;
    if (!now) {
        if (old) events.push_back({StatusEvent{false}});
        return events;
    }
    // With no old state the new one is compared with a default `WESceneMedia`, so after the status
    // event only fields that differ from the defaults are announced.
    const WESceneMedia prev = old.value_or(WESceneMedia());
    if (!old) events.push_back({StatusEvent{true}});
    if (texts(prev) != texts(*now)) events.push_back({PropertiesEvent{*now}});
    if (prev.cover != now->cover) events.push_back({ThumbnailEvent{now->cover}});
    if (prev.playback != now->playback) events.push_back({PlaybackEvent{now->playback}});
    // Needs both values: when either becomes unknown no timeline event is sent.
    if (now->position && now->duration && (prev.position != now->position || prev.duration != now->duration)) {
        events.push_back({TimelineEvent{*now->position, *now->duration}});
    }
    return events;
}

std::string WESceneMedia::json(const std::vector<Event>& events) {
    std::string out = "[";
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i > 0) out += ",";
        out += "[" + std::to_string(events[i].hookCode()) + "," + events[i].payload() + "]";
    }
    return out + "]";
}

std::string WESceneMedia::firstCharacters(const std::string& text, std::int32_t count) {
    // Every character takes at least one byte, so a text of at most `count` bytes is whole.
    if (count < 0) return {};
    if (text.size() <= static_cast<std::size_t>(count)) return text;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, decltype(&utext_close)> utf8(
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status), utext_close);
    // Declared after `utf8`, so the iterator is closed before the text it reads.
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status),
                                                                  ubrk_close);
    if (U_FAILURE(status)) return {};
    ubrk_setUText(breaks.get(), utf8.get(), &status);
    if (U_FAILURE(status)) return {};
    // Boundaries are byte offsets, because the text was opened as UTF-8. For "aéb" and a count of
    // 2 they are 0, 1 and 3, so the first 3 bytes are kept and no character is split.
    std::int32_t end = ubrk_first(breaks.get());
    for (std::int32_t seen = 0; seen < count; ++seen) {
        const std::int32_t next = ubrk_next(breaks.get());
        // The text has fewer characters than `count` although it has more bytes, so it is returned
        // whole.
        if (next == UBRK_DONE) return text;
        end = next;
    }
    return text.substr(0, static_cast<std::size_t>(end));
}

int WESceneMedia::Event::hookCode() const {
    // Looked up by the position of the alternative in `kind`, so a change to the variant's order
    // must be made here too.
    static constexpr int codes[] = {0, 2, 3, 1, 4};
    return codes[kind.index()];
}

std::string WESceneMedia::Event::payload() const {
    if (const auto* status = std::get_if<StatusEvent>(&kind)) {
        return status->enabled ? R"({"enabled":true})" : R"({"enabled":false})";
    }
    if (const auto* playback = std::get_if<PlaybackEvent>(&kind)) {
        return R"({"state":)" + std::to_string(static_cast<int>(playback->playback)) + "}";
    }
    if (const auto* timeline = std::get_if<TimelineEvent>(&kind)) {
        return R"({"position":)" + number(timeline->position) + R"(,"duration":)" + number(timeline->duration) + "}";
    }
    if (const auto* properties = std::get_if<PropertiesEvent>(&kind)) {
        const WESceneMedia& m = properties->media;
        return R"({"title":)" + text(m.title) + R"(,"artist":)" + text(m.artist) + R"(,"subTitle":)" +
               text(m.subTitle) + R"(,"albumTitle":)" + text(m.albumTitle) + R"(,"albumArtist":)" +
               text(m.albumArtist) + R"(,"genres":)" + text(m.genres) + R"(,"contentType":)" + text(m.contentType) +
               "}";
    }
    // The one kind left after the checks above; `std::get` throws if `kind` holds anything else.
    const auto& thumbnail = std::get<ThumbnailEvent>(kind);
    // Without a cover the colours are still sent, taken from `CoverColors::none`, so the payload
    // has the same keys either way.
    const CoverColors& colors = thumbnail.cover ? thumbnail.cover->colors : CoverColors::none;
    return std::string(R"({"hasThumbnail":)") + (thumbnail.cover ? "true" : "false") + R"(,"primaryColor":)" +
           color(colors.primary) + R"(,"secondaryColor":)" + color(colors.secondary) + R"(,"tertiaryColor":)" +
           color(colors.tertiary) + R"(,"textColor":)" + color(colors.text) + R"(,"highContrastColor":)" +
           color(colors.highContrast) + "}";
}

}  // namespace vorlith
