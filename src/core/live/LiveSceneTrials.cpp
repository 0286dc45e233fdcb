/*
 * Keeps the sets of scenes on trial, suspected and ended, and converts them to and from their JSON
 * file form. While the application runs, starts and ends move a scene in and out of the trial set
 * by counting its renderers. At launch the previous record, loaded and decoded, is folded into a
 * new one in which trials and ended runs have become suspicions. Damage found while decoding
 * leaves as one error type, whichever step noticed it.
 */
#include "core/live/LiveSceneTrials.h"

#include "platform/base/Utf8.h"
#include "platform/files/AtomicFile.h"
#include "platform/json/Json.h"
#include "platform/json/JsonWriter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>

namespace vorlith {

namespace {

using platform::JsonValue;

// Enough of a bad value to recognise it in a log line, cut at a character boundary (the
// parser has already checked that the text is UTF-8).
std::string excerpt(const std::string& text) {
    constexpr std::size_t kMaximumCharacters = 40;
    std::size_t end = 0;
    for (std::size_t characters = 0; end < text.size() && characters < kMaximumCharacters; ++characters) {
        // At least one byte per step, so the loop moves on even if the sequence length comes back
        // as 0.
        end += std::max<std::size_t>(1, platform::utf8SequenceLength(text, end));
    }
    // A sequence length may reach past the end of the text; without the clamp `end` could exceed
    // its size.
    end = std::min(end, text.size());
    return end < text.size() ? text.substr(0, end) + "…" : text;
}

std::string tooLarge() {
    return "larger than the " + std::to_string(LiveSceneTrials::maximumFileSize) + " bytes a record may have";
}

// `fail` has to leave by throwing, since the line after it dereferences the value.
JsonValue required(const JsonValue& root, std::string_view key) {
    auto value = root.find(key);
    if (!value) root.fail("missing \"" + std::string(key) + "\"");
    return *value;
}

// Repeated ids collapse in the set, also when they differ only in letter case. Failures are raised
// on the element, so the message carries its index.
std::set<Uuid> decodeIDs(const JsonValue& list) {
    if (!list.isArray()) list.fail("expected an array, found " + list.typeName());
    std::set<Uuid> ids;
    for (const auto& element : list.elements()) {
        const auto text = element.asString();
        const auto id = Uuid::fromString(text);
        if (!id) element.fail("expected a UUID, found \"" + excerpt(text) + "\"");
        ids.insert(*id);
    }
    return ids;
}

nlohmann::json encodeIDs(const std::set<Uuid>& ids) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& id : ids) list.push_back(id.toString());
    return list;
}

}  // namespace

// The count goes up even when the scene is already on trial, so every start needs its own `end`.
bool LiveSceneTrials::start(const Uuid& id) {
    ++renderers[id];
    return trying.insert(id).second;
}

bool LiveSceneTrials::end(const Uuid& id) {
    auto count = renderers.find(id);
    if (count == renderers.end()) return false;
    const int before = count->second;
    // A count of 1 or less is dropped rather than stored, which keeps each stored count at 1 or
    // more. From 2, the count becomes 1 and the scene stays on trial.
    if (before < 2) {
        renderers.erase(count);
    } else {
        count->second = before - 1;
    }
    // Other renderers still try the scene.
    if (before != 1) return false;
    return trying.erase(id) > 0;
}

bool LiveSceneTrials::runEnded(const Uuid& id) { return ended.insert(id).second; }

bool LiveSceneTrials::clearSuspicion(const std::optional<Uuid>& id) {
    if (!id) {
        if (suspected.empty()) return false;
        suspected.clear();
        return true;
    }
    return suspected.erase(*id) > 0;
}

LiveSceneTrials::Launch LiveSceneTrials::launch(const std::optional<LiveSceneTrials>& previous, std::string build) {
    Launch result;
    result.trials.build = std::move(build);
    // Another build may have fixed what brought the old one down.
    if (!previous || previous->build != result.trials.build) return result;

    // The order of these steps decides which list names a scene. With B on trial and both A and B
    // ended, B enters `suspected` first and counts as a new suspect; the loop then finds only A
    // missing and lists it as ended. Adding `ended` before the loop would leave `endedSuspects`
    // empty.
    result.trials.suspected = previous->suspected;
    result.trials.suspected.insert(previous->trying.begin(), previous->trying.end());
    std::set_difference(previous->trying.begin(), previous->trying.end(), previous->suspected.begin(),
                        previous->suspected.end(), std::inserter(result.newSuspects, result.newSuspects.end()));
    for (const auto& id : previous->ended) {
        if (!result.trials.suspected.contains(id)) result.endedSuspects.insert(id);
    }
    result.trials.suspected.insert(previous->ended.begin(), previous->ended.end());
    return result;
}

std::optional<LiveSceneTrials> LiveSceneTrials::load(const std::filesystem::path& file) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = platform::readFile(file, maximumFileSize);
    } catch (const platform::FileError& error) {
        // Too large to be a record is damage, not absence.
        if (error.code() == std::errc::file_too_large) throw LiveSceneTrialsError(tooLarge());
        return std::nullopt;
    }
    return decode(bytes);
}

LiveSceneTrials LiveSceneTrials::decode(std::span<const std::uint8_t> bytes) {
    // Repeated here for bytes that did not come through `load`. A record of exactly the maximum
    // size is accepted.
    if (bytes.size() > maximumFileSize) throw LiveSceneTrialsError(tooLarge());
    try {
        const auto document = platform::JsonDocument::parse(bytes);
        const JsonValue root = document.root();
        if (!root.isObject()) root.fail("expected an object, found " + root.typeName());

        LiveSceneTrials trials;
        trials.build = required(root, "build").asString();
        trials.trying = decodeIDs(required(root, "trying"));
        trials.suspected = decodeIDs(required(root, "suspected"));
        // Optional, as `encode` leaves the key out when no run was ended.
        if (auto ended = root.find("ended")) trials.ended = decodeIDs(*ended);
        return trials;
    } catch (const platform::JsonError& error) {
        throw LiveSceneTrialsError(error.what());
    }
}

std::vector<std::uint8_t> LiveSceneTrials::encode() const {
    nlohmann::json tree = nlohmann::json::object();
    tree["build"] = build;
    tree["trying"] = encodeIDs(trying);
    tree["suspected"] = encodeIDs(suspected);
    if (!ended.empty()) tree["ended"] = encodeIDs(ended);
    const auto text = platform::writeJson(tree, {.pretty = false});
    return {text.begin(), text.end()};
}

}  // namespace vorlith
