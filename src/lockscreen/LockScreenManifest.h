#pragma once

#include "platform/base/BuildInfo.h"
#include "platform/base/Error.h"
#include "platform/values/Uuid.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// A manifest whose `media` or `still` lies outside the data folder. The extension may only
// read there, so such a manifest is not used at all.
class LockScreenPathError : public Error {
public:
    LockScreenPathError(std::string displayKey, std::string field, std::string path, const std::string& reason);
    const std::string& displayKey() const { return displayKey_; }
    const std::string& field() const { return field_; }
    const std::string& path() const { return path_; }

private:
    std::string displayKey_;
    std::string field_;
    std::string path_;
};

namespace detail {

template <std::size_t Size>
struct FixedText {
    std::array<char, Size + 1> characters{};
    constexpr std::string_view view() const { return {characters.data(), Size}; }
};

constexpr std::size_t textLength(const char* text) {
    std::size_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

inline constexpr const char* kChangedSuffix = ".wallpaperExtension.changed";
inline constexpr std::size_t kChangedNotificationLength =
    textLength(buildinfo::bundleIdentifier) + textLength(kChangedSuffix);

// Built at compile time so both executables carry the same fixed name.
constexpr FixedText<kChangedNotificationLength> makeChangedNotification() {
    FixedText<kChangedNotificationLength> text;
    std::size_t at = 0;
    for (const char* from = buildinfo::bundleIdentifier; *from != '\0'; ++from) text.characters[at++] = *from;
    for (const char* from = kChangedSuffix; *from != '\0'; ++from) text.characters[at++] = *from;
    return text;
}

inline constexpr auto kChangedNotification = makeChangedNotification();

}  // namespace detail

// What the application publishes for the lock screen and the wallpaper extension shows:
// one entry per display, keyed by display key, plus the user's pause settings.
struct LockScreenManifest {
    enum class ScaleMode { fill, fit, stretch, center };
    static constexpr std::array<ScaleMode, 4> allScaleModes{ScaleMode::fill, ScaleMode::fit, ScaleMode::stretch,
                                                            ScaleMode::center};

    struct Display {
        // Raised by the writer whenever the entry's content changes (see `store`), so a
        // reader sees a change even when the still's path stays the same.
        std::int64_t generation = 0;
        std::optional<Uuid> itemID = std::nullopt;
        std::optional<std::string> kind = std::nullopt;
        std::optional<std::string> media = std::nullopt;  // absolute path of the video file
        std::optional<std::string> still = std::nullopt;  // absolute path of the still JPEG
        ScaleMode scaleMode = ScaleMode::fill;

        // Equal in every field but `generation`.
        bool sameContent(const Display& other) const;
        bool operator==(const Display&) const = default;
    };

    static constexpr std::int64_t currentVersion = 1;
    static constexpr std::string_view directoryName = "WallpaperExtension";
    static constexpr std::string_view fileName = "manifest.json";
    static constexpr std::string_view changedNotification = detail::kChangedNotification.view();

    std::int64_t version = currentVersion;
    bool enabled = true;
    bool userPaused = false;
    bool pauseOnBattery = false;
    bool pauseOnLowPower = false;
    bool pauseOnThermal = false;
    std::optional<std::string> primaryDisplay;
    std::map<std::string, Display> displays;

    bool operator==(const LockScreenManifest&) const = default;

    // The entry for `key`, else the primary display's, else none.
    std::optional<Display> entry(const std::optional<std::string>& key) const;

    // Stores `display` under `key` as the writer must: an entry with the same content keeps
    // the old one and its generation; otherwise the new entry gets the old generation + 1
    // (1 when there was none).
    void store(const std::string& key, Display display);

    // Reads and decodes a manifest. Throws `platform::FileError` unchanged for a missing or
    // unreadable file and `platform::JsonError` for content that does not decode.
    static LockScreenManifest read(const std::filesystem::path& file);
    // Like `read`, but absent on any failure; logs nothing.
    static std::optional<LockScreenManifest> load(const std::filesystem::path& file);
    // Like `read`, then refuses (and logs why) a manifest naming any path outside
    // `dataFolder`: what the extension uses. Also throws `LockScreenPathError`.
    static LockScreenManifest readConfined(const std::filesystem::path& file, const std::filesystem::path& dataFolder);

    // Throws `platform::JsonError` naming the path of the first mismatch.
    static LockScreenManifest decode(std::span<const std::uint8_t> bytes);
    std::vector<std::uint8_t> encode() const;
    // Creates the folder when missing and replaces the file atomically. Throws
    // `platform::FileError`.
    void write(const std::filesystem::path& file) const;

    // Throws `LockScreenPathError` unless every `media` and `still` is an absolute path that,
    // with symbolic links resolved, lies inside `dataFolder`.
    void checkPathsInside(const std::filesystem::path& dataFolder) const;
};

std::string_view toString(LockScreenManifest::ScaleMode mode);
std::optional<LockScreenManifest::ScaleMode> lockScreenScaleModeFromString(std::string_view text);

}  // namespace vorlith
