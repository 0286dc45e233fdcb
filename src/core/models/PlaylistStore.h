#pragma once

#include "core/models/AppPaths.h"
#include "core/models/Playlist.h"
#include "core/models/RotationState.h"
#include "platform/runtime/Clock.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorlith {

// Owns playlists.json: the playlists in creation order and the saved progress of every
// rotation by rotation key. Every change is made in memory and then the whole file is
// written; a failed write is thrown but the change stays (the next save writes it).
// Main thread only.
class PlaylistStore {
public:
    using Rotations = std::map<std::string, RotationState>;

    // The whole file.
    struct Contents {
        std::vector<Playlist> playlists;
        Rotations rotations;
        friend bool operator==(const Contents&, const Contents&) = default;
    };

    // `clock` gives the time a continued rotation starts over and stamps the names of
    // corrupt files moved aside.
    explicit PlaylistStore(AppPaths paths, const platform::Clock& clock = platform::SystemClock::shared());

    const AppPaths& paths() const { return paths_; }
    const std::vector<Playlist>& playlists() const { return contents_.playlists; }
    const Rotations& rotations() const { return contents_.rotations; }

    // Never throws: no file gives an empty store; a file that does not read or decode is
    // moved aside, logged, and the store starts empty; unreadable rotation states alone
    // are logged and start over while the playlists are kept.
    void load();
    // Throws `platform::FileError` or `platform::JsonEncodeError`; memory is unchanged.
    void save() const;

    std::optional<Playlist> playlist(const Uuid& id) const;

    // Each of these changes memory, then saves and throws the save's error.
    // Appends the playlist with duplicate items removed; rotation states are untouched.
    void add(const Playlist& playlist);
    // Replaces the first playlist with the same id (duplicate items removed) and moves a
    // sequential rotation whose current item was removed on to the next surviving one.
    // Without a stored match nothing changes and nothing is written.
    void update(const Playlist& playlist);
    // Removes every playlist with `id` and all its rotation states; saves even when none
    // matched.
    void remove(const Uuid& id);
    // Removes a library item from every playlist, time slot and rotation state; a
    // sequential rotation showing it moves on to the next surviving item.
    void removeItemEverywhere(const Uuid& item);
    // Sets the state under `key`, or removes it when `state` is empty.
    void setRotation(const std::optional<RotationState>& state, const std::string& key);

    struct Decoded {
        Contents contents;
        // Why the rotation states could not be read; they are then empty.
        std::optional<std::string> rotationsError;
    };
    static std::vector<std::uint8_t> encode(const Contents& contents);
    // Throws `platform::JsonError` when the file as a whole does not decode.
    static Decoded decode(std::span<const std::uint8_t> bytes);

private:
    static Playlist withoutDuplicateItems(const Playlist& playlist);
    void continueRotations(const Playlist& old, const std::vector<Uuid>& kept, Date now);
    std::filesystem::path moveAsideCorruptFile() const;

    AppPaths paths_;
    const platform::Clock* clock_;
    Contents contents_;
};

}  // namespace vorlith
