/*
 * Reads playback state, track texts and artwork from media players over D-Bus and passes on their
 * change signals. runningPID has to come first: it resolves a player's bus name to a unique
 * connection and stores that in owners_, which later queries use as their destination. Those
 * queries share one call helper that turns bus errors into NowPlayingFailure, and small converters
 * turn the loosely typed replies into plain values, leaving optional entries empty when they are
 * missing or of another type. The signal class keeps its own connection.
 */
#include "platform/nowplaying/MprisPlayers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

namespace vorlith::platform {

namespace {

constexpr const char* objectPath = "/org/mpris/MediaPlayer2";
constexpr const char* playerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* noTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
// The error number of a value the player does not have.
constexpr std::int64_t noSuchObject = -1728;

// Gives back the one reference a Variant owns, so only values that came with a full reference may
// be wrapped, not borrowed ones.
struct VariantDeleter {
    void operator()(GVariant* value) const {
        if (value) g_variant_unref(value);
    }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

bool hasPrefix(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Local GIO errors are matched by code first, errors sent over the bus by their D-Bus name. The
// error stays the caller's to free.
NowPlayingFailure failureOf(GError* error) {
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return NowPlayingFailure::timedOut();
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)) return NowPlayingFailure::gone();
    gchar* remote = g_dbus_error_get_remote_error(error);
    const std::string name = remote ? remote : "";
    g_free(remote);
    const std::string prefix = "org.freedesktop.DBus.Error.";
    // With the prefix cut, "org.freedesktop.DBus.Error.NoReply" is compared as "NoReply". An error
    // without a remote name, or with one outside this prefix, leaves kind empty and ends in the
    // general failure at the bottom.
    const std::string kind = name.starts_with(prefix) ? name.substr(prefix.size()) : std::string();
    if (kind == "NoReply" || kind == "Timeout" || kind == "TimedOut") return NowPlayingFailure::timedOut();
    if (kind == "ServiceUnknown" || kind == "NameHasNoOwner" || kind == "Disconnected")
        return NowPlayingFailure::gone();
    if (kind == "AccessDenied") return NowPlayingFailure::denied();
    if (kind == "UnknownProperty" || kind == "UnknownMethod" || kind == "UnknownInterface" || kind == "UnknownObject" ||
        kind == "InvalidArgs" || kind == "NotSupported")
        return NowPlayingFailure::other(noSuchObject, name);
    return NowPlayingFailure::other(-1, error->message);
}

std::optional<std::string> textOf(GVariant* value) {
    if (!value) return std::nullopt;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
        return std::string(g_variant_get_string(value, nullptr));
    return std::nullopt;
}

// xesam lists (artists, genres) read as one text; a plain text is taken as it is.
std::string joinedText(GVariant* value) {
    if (!value) return {};
    if (auto text = textOf(value)) return *text;
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) return {};
    std::string joined;
    gsize count = 0;
    // The array is newly allocated but its strings belong to value, hence g_free on the array
    // alone.
    const gchar** items = g_variant_get_strv(value, &count);
    for (gsize index = 0; index < count; ++index) {
        // Empty items are skipped so no stray separator appears: "Ann", "" and "Bo" give "Ann,
        // Bo".
        if (!items[index][0]) continue;
        if (!joined.empty()) joined += ", ";
        joined += items[index];
    }
    g_free(items);
    return joined;
}

// MPRIS times are microseconds in a signed (sometimes unsigned) 64-bit number.
std::optional<double> secondsOf(GVariant* value) {
    if (!value) return std::nullopt;
    // GLib's getters accept only their exact type, so each width needs its own. An int64 of
    // 12'500'000 comes out as 12.5. Sign and finiteness are left to the callers, since a double
    // may hold NaN.
    double microseconds = 0;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64))
        microseconds = static_cast<double>(g_variant_get_int64(value));
    else if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64))
        microseconds = static_cast<double>(g_variant_get_uint64(value));
    else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
        microseconds = g_variant_get_int32(value);
    else if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
        microseconds = g_variant_get_uint32(value);
    else if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE))
        microseconds = g_variant_get_double(value);
    else
        return std::nullopt;
    return microseconds / 1'000'000.0;
}

// Returns an owned value, already unboxed from its variant, or null. Accepting a null dictionary
// lets callers chain lookups without checks in between, as state does for the track id inside
// Metadata.
Variant lookup(GVariant* dictionary, const char* key) {
    if (!dictionary || !g_variant_is_of_type(dictionary, G_VARIANT_TYPE("a{sv}"))) return nullptr;
    return Variant(g_variant_lookup_value(dictionary, key, nullptr));
}

}  // namespace

MprisPlayers::MprisPlayers(std::optional<std::string> busAddress, std::chrono::milliseconds timeout)
    : bus_(G_BUS_TYPE_SESSION, busAddress), timeout_(timeout) {}

// Spotify's name is returned without knowing whether anyone owns it; GetNameOwner in runningPID
// settles that. For the music player the bus is asked for its current names.
std::optional<std::string> MprisPlayers::busName(NowPlayingPlayer player) {
    if (player == NowPlayingPlayer::spotify) return std::string(spotifyName);
    Variant reply(bus_.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                            nullptr, G_VARIANT_TYPE("(as)")));
    if (!reply) return std::nullopt;
    std::vector<std::string> names;
    GVariantIter* iterator = nullptr;
    g_variant_get(reply.get(), "(as)", &iterator);
    const gchar* name = nullptr;
    while (g_variant_iter_next(iterator, "&s", &name)) {
        if (!hasPrefix(name, namePrefix)) continue;
        const std::string text = name;
        // A Spotify name with a dotted suffix must not pass as the music player. The dot matters:
        // "org.mpris.MediaPlayer2.spotifyd" is a different name and is kept.
        if (text == spotifyName || text.starts_with(std::string(spotifyName) + ".")) continue;
        names.push_back(text);
    }
    g_variant_iter_free(iterator);
    if (names.empty()) return std::nullopt;
    // Taking the smallest name makes the choice independent of the order in the reply: with
    // rhythmbox and vlc both present, rhythmbox wins.
    return *std::min_element(names.begin(), names.end());
}

std::optional<std::int32_t> MprisPlayers::runningPID(const std::string& bundleID) {
    const auto player = nowPlayingPlayerFromString(bundleID);
    if (!player || !bus_) return std::nullopt;
    // The old owner is forgotten before anything can fail, so an unsuccessful lookup makes later
    // queries fail as gone instead of going to a stale connection.
    owners_.erase(*player);
    const auto name = busName(*player);
    if (!name) return std::nullopt;
    Variant owner(bus_.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                            g_variant_new("(s)", name->c_str()), G_VARIANT_TYPE("(s)")));
    if (!owner) return std::nullopt;
    const gchar* unique = nullptr;
    // "&s" borrows the text from owner, which therefore has to live until unique is copied into
    // owners_.
    g_variant_get(owner.get(), "(&s)", &unique);
    Variant pid(bus_.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "GetConnectionUnixProcessID", g_variant_new("(s)", unique), G_VARIANT_TYPE("(u)")));
    if (!pid) return std::nullopt;
    guint32 value = 0;
    g_variant_get(pid.get(), "(u)", &value);
    owners_[*player] = unique;
    return static_cast<std::int32_t>(value);
}

GVariant* MprisPlayers::call(NowPlayingPlayer player, const char* interface, const char* method, GVariant* parameters,
                             const GVariantType* replyType) {
    auto owner = owners_.find(player);
    if (owner == owners_.end() || !bus_) {
        // The GDBus call would have taken over the floating reference; since it is not made here,
        // sinking and releasing it avoids a leak.
        if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
        throw NowPlayingFailure::gone();
    }
    GError* error = nullptr;
    // Blocks the calling thread for up to timeout_. The flag keeps a query from launching a
    // player. A reply that does not match replyType comes back as an error, so callers can unpack
    // the outer type unchecked.
    GVariant* reply = g_dbus_connection_call_sync(bus_.get(), owner->second.c_str(), objectPath, interface, method,
                                                  parameters, replyType, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  static_cast<int>(timeout_.count()), nullptr, &error);
    if (!reply) {
        NowPlayingFailure failure = error ? failureOf(error) : NowPlayingFailure::other(-1);
        if (error) g_error_free(error);
        throw failure;
    }
    return reply;
}

// Returns the unboxed dictionary with a full reference, which track and artwork hand to a Variant.
GVariant* MprisPlayers::metadata(NowPlayingPlayer player) {
    Variant reply;
    try {
        reply.reset(call(player, propertiesInterface, "Get", g_variant_new("(ss)", playerInterface, "Metadata"),
                         G_VARIANT_TYPE("(v)")));
    } catch (const NowPlayingFailure& failure) {
        // A player without metadata plays a track we know nothing of.
        if (isMissingValue(failure)) return nullptr;
        throw;
    }
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    return value;
}

// One GetAll brings status, position and track id in a single reply, where separate calls could
// straddle a track change. The pid is not used: the connection in owners_ identifies the player.
NowPlayingState MprisPlayers::state(NowPlayingPlayer player, std::int32_t) {
    Variant reply(
        call(player, propertiesInterface, "GetAll", g_variant_new("(s)", playerInterface), G_VARIANT_TYPE("(a{sv})")));
    Variant properties(g_variant_get_child_value(reply.get(), 0));
    Variant status = lookup(properties.get(), "PlaybackStatus");
    const auto statusText = textOf(status.get());
    if (!statusText) throw NowPlayingFailure::other(noSuchObject, "no PlaybackStatus");

    // A status other than Playing or Paused, such as Stopped, returns this default state, with
    // position and track id unset even if the player sent them.
    NowPlayingState state;
    if (*statusText == "Playing")
        state.playback = NowPlayingState::Playback::playing;
    else if (*statusText == "Paused")
        state.playback = NowPlayingState::Playback::paused;
    else
        return state;

    Variant position = lookup(properties.get(), "Position");
    // Zero is kept as a real position, while -5 microseconds leaves the position empty.
    if (auto seconds = secondsOf(position.get()); seconds && *seconds >= 0 && std::isfinite(*seconds))
        state.position = seconds;
    Variant metadata = lookup(properties.get(), "Metadata");
    Variant trackID = lookup(metadata.get(), "mpris:trackid");
    // MPRIS uses this path to say that no track is current, so it must not be taken for an id.
    if (auto text = textOf(trackID.get()); text && *text != noTrack) state.trackID = std::move(text);
    return state;
}

NowPlayingTrack MprisPlayers::track(NowPlayingPlayer player, std::int32_t) {
    Variant values(metadata(player));
    return trackFrom(values.get());
}

NowPlayingTrack MprisPlayers::trackFrom(GVariant* metadata) {
    auto text = [&](const char* key) {
        Variant value = lookup(metadata, key);
        return joinedText(value.get());
    };
    NowPlayingTrack track;
    track.title = text("xesam:title");
    track.artist = text("xesam:artist");
    track.album = text("xesam:album");
    track.albumArtist = text("xesam:albumArtist");
    track.genre = text("xesam:genre");
    Variant length = lookup(metadata, "mpris:length");
    // Unlike a position, a length of zero is dropped as well, so the duration reads as unknown.
    // 215'000'000 gives 215.0.
    if (auto seconds = secondsOf(length.get()); seconds && *seconds > 0 && std::isfinite(*seconds))
        track.duration = seconds;
    return track;
}

NowPlayingArtwork MprisPlayers::artwork(NowPlayingPlayer player, std::int32_t) {
    Variant values(metadata(player));
    Variant address = lookup(values.get(), "mpris:artUrl");
    const auto text = textOf(address.get());
    if (!text || text->empty()) return NowPlayingArtwork::none();
    if (!text->starts_with("file:")) return NowPlayingArtwork::address(*text);
    // Undoes the escaping, so "my%20cover.png" opens "my cover.png", and gives null for an address
    // it cannot convert.
    gchar* path = g_filename_from_uri(text->c_str(), nullptr, nullptr);
    if (!path) return NowPlayingArtwork::none();
    auto bytes = readArtworkFile(path, maximumArtworkFileBytes);
    g_free(path);
    if (!bytes) return NowPlayingArtwork::none();
    return NowPlayingArtwork::data(std::move(*bytes));
}

std::int32_t MprisPlayers::permission(NowPlayingPlayer, bool) { return nowPlayingPermitted; }

std::optional<std::vector<std::uint8_t>> MprisPlayers::readArtworkFile(const std::string& path,
                                                                       std::size_t maximumBytes) {
    // O_NONBLOCK lets open return at once on a pipe without a writer, before its type is known.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> result;
    struct stat status {};
    // fstat asks the open descriptor and not the path, so the file checked is the one read.
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 0 &&
        static_cast<std::uintmax_t>(status.st_size) <= maximumBytes) {
        // Read one byte past the cap, so a file that grew since fstat is caught.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size) + 1);
        std::size_t filled = 0;
        while (filled < bytes.size()) {
            const ssize_t count = ::read(descriptor, bytes.data() + filled, bytes.size() - filled);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) break;
            filled += static_cast<std::size_t>(count);
        }
        // A 13-byte file gets a 14-byte buffer and fills 13, which is accepted. Filling all 14
        // means it grew, and the result is then nothing rather than a cut picture.
        if (filled <= maximumBytes && filled < bytes.size()) {
            bytes.resize(filled);
            result = std::move(bytes);
        }
    }
    ::close(descriptor);
    return result;
}

MprisSignals::MprisSignals(std::optional<std::string> busAddress) : bus_(G_BUS_TYPE_SESSION, busAddress) {}

// Both subscriptions share one handler, and the returned pointer owns them, so they last as long
// as the caller holds it.
std::shared_ptr<void> MprisSignals::observe(std::function<void()> handler) {
    auto shared = std::make_shared<std::function<void()>>(std::move(handler));
    auto signals = std::make_shared<std::vector<BusSignal>>();
    signals->emplace_back(bus_, nullptr, propertiesInterface, "PropertiesChanged", objectPath, playerInterface,
                          [shared](const char*, const char*, GVariant*) { (*shared)(); });
    signals->emplace_back(bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                          "/org/freedesktop/DBus", nullptr, [shared](const char*, const char*, GVariant* parameters) {
                              const gchar* name = nullptr;
                              if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
                              g_variant_get(parameters, "(&sss)", &name, nullptr, nullptr);
                              // The arguments are name, old owner and new owner. The last two are
                              // not needed, because appearing, leaving and changing hands all call
                              // the handler.
                              if (hasPrefix(name, MprisPlayers::namePrefix)) (*shared)();
                          });
    bus_.settle();
    return signals;
}

}  // namespace vorlith::platform
