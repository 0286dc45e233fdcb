#pragma once

#include "platform/base/Error.h"
#include "platform/values/Uuid.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// A "live-scenes.json" that cannot be taken as a record: not JSON, a key missing, a value
// of the wrong type, a text that is no UUID, or a file too large to be one. The
// description says which.
class LiveSceneTrialsError : public Error {
public:
    using Error::Error;
};

// The crash guard's record. A scene is on trial from the moment a renderer starts building
// it until it has played long enough to prove itself, or its renderer stops or fails in
// order. The record is written whenever the set on trial changes, so that a process that
// dies while a scene is on trial leaves that scene on disk; the next launch of the same
// build then suspects it, and a suspected scene shows its still until the user retries it.
//
// A pure value: the owner reads and writes the file and decides when.
struct LiveSceneTrials {
    static constexpr std::string_view fileName = "live-scenes.json";
    // Far above any real record (a few thousand scenes fit in a few hundred KiB); anything
    // larger is refused before it is parsed.
    static constexpr std::size_t maximumFileSize = 4 * 1024 * 1024;

    // The application build the record belongs to; empty when the build has none.
    std::string build;
    // The scenes on trial now.
    std::set<Uuid> trying;
    // The scenes suspected of having ended the application; they show their stills.
    std::set<Uuid> suspected;
    // The scenes whose live run this run of the application ended because their own process
    // crashed, stopped answering or overran its bounds. The next launch suspects them as if
    // the application had died with them on trial: a scene that took its process down once
    // would take it down again. In the file only when there are any.
    std::set<Uuid> ended;
    // How many renderers are running a trial of each scene now (a scene may play on
    // several displays). Kept in memory only: every id here is in `trying`, every count is
    // at least 1.
    std::map<Uuid, int> renderers;

    friend bool operator==(const LiveSceneTrials&, const LiveSceneTrials&) = default;

    // Scene `id`'s live run was ended (see `ended`). Returns whether `ended` changed.
    [[nodiscard]] bool runEnded(const Uuid& id);

    // A renderer starts a trial of `id`. Returns whether `trying` changed.
    [[nodiscard]] bool start(const Uuid& id);
    // A renderer's trial of `id` ended. Returns whether `trying` changed: only when the
    // last renderer trying the scene ends. An end for a scene not counted changes nothing.
    [[nodiscard]] bool end(const Uuid& id);
    // Drops one scene from `suspected`, or every scene when `id` is empty. Returns whether
    // `suspected` changed.
    [[nodiscard]] bool clearSuspicion(const std::optional<Uuid>& id);

    struct Launch;
    // The record to run with after a launch. With a previous record of the same build,
    // everything that was on trial or whose run was ended becomes suspected; anything else
    // (no record, another build) starts empty, so a new build forgets all suspicion.
    static Launch launch(const std::optional<LiveSceneTrials>& previous, std::string build);

    // The record in `file`; empty when there is no readable file (missing, a folder, no
    // permission). Throws `LiveSceneTrialsError` when the file is there but is no record,
    // including a file larger than `maximumFileSize`, which is refused unread.
    static std::optional<LiveSceneTrials> load(const std::filesystem::path& file);

    // The file form: a JSON object whose "build" (string), "trying" and "suspected"
    // (arrays of UUID strings) must all be present, and "ended" (the same) may be; other keys
    // are ignored. The record read has no renderer counts. Throws `LiveSceneTrialsError`.
    static LiveSceneTrials decode(std::span<const std::uint8_t> bytes);
    // Compact JSON with upper-case UUIDs; the renderer counts are never written.
    std::vector<std::uint8_t> encode() const;
};

struct LiveSceneTrials::Launch {
    LiveSceneTrials trials;
    // The scenes this launch made suspects because they were on trial when the application
    // ended (not yet suspected).
    std::set<Uuid> newSuspects;
    // The scenes this launch made suspects because their run was ended (not yet suspected,
    // nor among `newSuspects`).
    std::set<Uuid> endedSuspects;
};

}  // namespace vorlith
