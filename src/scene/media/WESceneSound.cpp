/*
 * Turns a scene's sound objects into playable sounds and decides which track each plays next.
 * Loading walks the graph once, reads each listed file at most once, and collects notes about what
 * was left out instead of failing the scene. Playback order comes from a small seeded generator,
 * so the same seed and the same calls give the same sequence. The order object remembers the last
 * track, and each call to next() advances from it.
 */
#include "scene/media/WESceneSound.h"

#include "scene/engine/WESceneError.h"
#include "scene/graph/WESceneGraph.h"
#include "scene/graph/WESceneValues.h"
#include "scene/load/WESceneFiles.h"
#include "scene/media/WESceneAudioFile.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace vorlith {

namespace {

// Names an object in the notes, for example "sound rain (id 12)", with "?" for a missing name or
// id.
std::string label(const WESceneGraph::Object& object) {
    return "sound " + (object.name.empty() ? std::string("?") : object.name) + " (id " +
           (object.id ? std::to_string(*object.id) : std::string("?")) + ")";
}

// Accepts a single string or an array. Empty strings and entries of other types are skipped, and
// an absent member gives an empty list.
std::vector<std::string> paths(const nlohmann::json* sound) {
    std::vector<std::string> found;
    if (!sound) return found;
    if (sound->is_array()) {
        for (const auto& entry : *sound) {
            if (entry.is_string() && !entry.get_ref<const std::string&>().empty())
                found.push_back(entry.get<std::string>());
        }
    } else if (sound->is_string() && !sound->get_ref<const std::string&>().empty()) {
        found.push_back(sound->get<std::string>());
    }
    return found;
}

double gap(const WESceneValues& values, const nlohmann::json& object, const char* key, double fallback) {
    const auto numbers = WESceneValues::numbers(values.resolve(sceneMember(object, key)));
    double seconds = numbers ? numbers->front() : fallback;
    // Negative and non-finite values become 0 before the upper limit applies, so the result lies
    // between 0 and longestGap.
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    return std::min(seconds, WESceneSound::longestGap);
}

// What one sound file gives: a track, or why it is left out.
struct FileOutcome {
    std::optional<WESceneSound::Track> track;
    std::string problem;
    // Set once the problem has been reported, so later uses of the same file stay quiet.
    bool noted = false;
};

// Every failure comes back as a problem text, including a WESceneError from the duration estimate,
// so one bad file does not stop the others from loading.
FileOutcome readTrack(WESceneFiles& files, const std::string& path) {
    const WESceneFiles::Bytes data = files.data(path);
    if (!data) return {.problem = "not found"};
    std::optional<double> duration;
    try {
        duration = WESceneAudioFile::estimatedDuration(data);
    } catch (const WESceneError& error) {
        return {.problem = "can't be decoded: " + error.description()};
    }
    if (!duration) return {.problem = "can't be decoded: its format is not supported"};
    if (*duration < WESceneSound::shortestTrack) return {.problem = "left out: shorter than 0.05 s"};
    return {.track = WESceneSound::Track{path, data, *duration}};
}

}  // namespace

std::optional<WESceneSound::Mode> WESceneSound::modeFrom(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (lower == "loop") return Mode::loop;
    if (lower == "random") return Mode::random;
    if (lower == "single") return Mode::single;
    return std::nullopt;
}

std::pair<std::vector<WESceneSound>, std::vector<std::string>> WESceneSound::sounds(const WESceneGraph& graph,
                                                                                    WESceneFiles& files,
                                                                                    const WESceneValues& values) {
    std::vector<WESceneSound> sounds;
    std::vector<std::string> notes;
    // Results by path, shared by all objects in this call.
    std::map<std::string, FileOutcome> fileOutcomes;
    for (const auto& object : graph.objects) {
        if (object.kind != WESceneGraph::Kind::sound) continue;
        const std::string name = label(object);
        // Counts the sounds kept so far. Objects that ended up without tracks do not use up the
        // limit.
        if (sounds.size() >= maxSounds) {
            notes.push_back(name + " left out: over " + std::to_string(maxSounds) + " sound objects");
            continue;
        }
        std::vector<std::string> listed = paths(sceneMember(object.json, "sound"));
        if (listed.size() > maxTracks) {
            notes.push_back(name + ": files past " + std::to_string(maxTracks) + " left out");
            // The cut comes before any file is read, so an unusable file still takes one of the
            // maxTracks places.
            listed.resize(maxTracks);
        }
        WESceneSound sound;
        for (const std::string& path : listed) {
            // The bool is true only when the path is new. A path listed twice is read once but
            // still gives two tracks.
            const auto [known, first] = fileOutcomes.try_emplace(path);
            FileOutcome& outcome = known->second;
            if (first) outcome = readTrack(files, path);
            if (outcome.track) {
                sound.tracks.push_back(*outcome.track);
            } else if (!outcome.noted) {
                // A file many objects (or one object many times) refer to is left out once:
                // the list says what is wrong with it, not how often it is used.
                notes.push_back(name + ": " + path + " " + outcome.problem);
                outcome.noted = true;
            }
        }
        if (sound.tracks.empty()) continue;
        sound.object = object.index;
        sound.name = object.name;
        const double low = gap(values, object.json, "mintime", 1.0);
        const double high = gap(values, object.json, "maxtime", 5.0);
        // Sorted, since a scene may give them the wrong way round or set only one: a mintime of 8
        // with the default maxtime of 5 becomes 5 to 8.
        sound.gaps = {std::min(low, high), std::max(low, high)};
        const auto mode = values.resolve(sceneMember(object.json, "playbackmode"));
        // A missing, non-string or unknown mode falls back to loop.
        sound.mode = mode && mode->is_string() ? modeFrom(mode->get<std::string>()).value_or(Mode::loop) : Mode::loop;
        sound.startsSilent = values.boolean(sceneMember(object.json, "startsilent")).value_or(false);
        sounds.push_back(std::move(sound));
    }
    return {std::move(sounds), std::move(notes)};
}

// A SplitMix64 step. The increment is odd, so the state passes through all 2^64 values before it
// repeats, and unsigned wrap-around is intended.
std::uint64_t WESceneRandom::next() {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

float WESceneRandom::fraction(std::uint64_t draw) {
    // Keeps the top 24 bits, which a float holds exactly, so the result runs from 0 up to but
    // never reaching 1. A draw of 2^63 becomes 2^23 / 2^24 = 0.5.
    return static_cast<float>(static_cast<std::uint32_t>(draw >> 40)) * 0x1p-24f;
}

std::uint64_t WESceneSoundOrder::seed(std::int64_t object, std::size_t position) {
    // Unsigned arithmetic, so a negative object number wraps in a defined way. Object 0 at
    // position 3 gives seed 3.
    return static_cast<std::uint64_t>(object) * 0x9E3779B9ull + static_cast<std::uint64_t>(position);
}

std::optional<WESceneSoundOrder::Next> WESceneSoundOrder::next() {
    if (count <= 0) return std::nullopt;
    Next chosen;
    switch (mode) {
        // With three tracks the order is 0, 1, 2, 0.
        case WESceneSound::Mode::loop: chosen.track = last ? (*last + 1) % count : 0; break;
        case WESceneSound::Mode::single:
            // Leaves last as it is, so once the final track has been given, further calls keep
            // returning none.
            if (last && *last + 1 >= count) return std::nullopt;
            chosen.track = last ? *last + 1 : 0;
            break;
        case WESceneSound::Mode::random: {
            // Drawn on every call, though only the first call picks its track from it. Moving or
            // skipping this draw would change the whole sequence that follows from a seed.
            const std::uint64_t first = random.next();
            const auto tracks = static_cast<std::uint64_t>(count);
            if (!last) {
                chosen.track = static_cast<std::int64_t>(first % tracks);
                break;
            }
            if (count > 1) {
                const std::uint64_t step = random.below(tracks - 1);
                // Picks any track but the last one. With 4 tracks and last 2, steps 0, 1 and 2
                // lead to 3, 0 and 1; only a step of 3 would come back to 2. With a single track
                // there is nothing to step to, so this is skipped.
                chosen.track = static_cast<std::int64_t>((static_cast<std::uint64_t>(*last) + 1 + step) % tracks);
            }
            const float part = WESceneRandom::fraction(random.next());
            // Spreads the pause evenly over the gap range: gaps of 1 and 5 with a part of 0.5 give
            // 3 seconds. The first track leaves the switch earlier and gets no drawn pause.
            chosen.pause = gaps.first + static_cast<double>(part) * (gaps.second - gaps.first);
            break;
        }
    }
    last = chosen.track;
    return chosen;
}

}  // namespace vorlith
