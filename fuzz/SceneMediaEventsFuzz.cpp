// Feeds arbitrary texts and numbers to the media events handed to scene scripts: the JSON
// they are sent as always parses, and every text cut is a prefix of its text that never
// ends inside a character.
#include "platform/base/Utf8.h"
#include "scene/media/WESceneMedia.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> fields(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            parts.emplace_back();
        } else {
            parts.back().push_back(static_cast<char>(data[i]));
        }
    }
    parts.resize(8);
    // The players' texts reach the scene as valid UTF-8 (the bus carries nothing else).
    for (auto& part : parts) part = vorlith::platform::repairUtf8(part);
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vorlith::WESceneMedia;
    if (size < 18) return 0;
    double position = 0;
    double duration = 0;
    std::memcpy(&position, data, sizeof position);
    std::memcpy(&duration, data + 8, sizeof duration);
    const int playback = data[16] % 4;
    const int count = static_cast<std::int8_t>(data[17]);
    const auto texts = fields(data + 18, size - 18);

    WESceneMedia media;
    media.playback = WESceneMedia::playbackFrom(playback).value_or(WESceneMedia::Playback::stopped);
    media.title = texts[0];
    media.artist = texts[1];
    media.subTitle = texts[2];
    media.albumTitle = texts[3];
    media.albumArtist = texts[4];
    media.genres = texts[5];
    media.contentType = texts[6];
    media.position = position;
    media.duration = duration;
    WESceneMedia other = media;
    other.title = texts[7];
    other.position.reset();

    for (const auto& events : {WESceneMedia::events(std::nullopt, media), WESceneMedia::events(media, other),
                               WESceneMedia::events(other, std::nullopt)}) {
        const std::string json = WESceneMedia::json(events);
        if (!nlohmann::json::accept(json)) std::abort();
    }
    for (const auto& text : texts) {
        const std::string cut = WESceneMedia::firstCharacters(text, count);
        if (cut.size() > text.size() || text.compare(0, cut.size(), cut) != 0) std::abort();
        if (cut.size() < text.size() && (static_cast<unsigned char>(text[cut.size()]) & 0xC0) == 0x80) std::abort();
    }
    return 0;
}
