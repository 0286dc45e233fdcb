#pragma once

#include "platform/base/Error.h"
#include "platform/xpc/XpcValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// A tile tree that does not read back: a required key missing or of another kind.
class SettingsDecodingError : public Error {
public:
    using Error::Error;
};

// The tiles the system's wallpaper settings show for the extension, as the keyed value
// tree handed to the agent: one model for the desktop and one for the screen saver, each
// of groups of items, each item offering one wallpaper choice. Every structure is a keyed
// container with one entry per field, written in declaration order under the field's name.
struct WallpaperSettingsViewModels {
    // A case without payload of one of the system's enumerations: {name: {}}.
    struct EnumCase {
        std::string name;
        bool operator==(const EnumCase&) const = default;
    };
    // Written as the bare string.
    struct Provider {
        std::string rawValue;
        bool operator==(const Provider&) const = default;
    };
    // {"id": id}
    struct StringID {
        std::string id;
        bool operator==(const StringID&) const = default;
    };
    // {"image": {"url": url}}
    struct Thumbnail {
        std::string url;
        bool operator==(const Thumbnail&) const = default;
    };
    struct Descriptor {
        Provider provider;
        std::string identifier;
        std::vector<std::string> files;  // URLs
        std::vector<std::uint8_t> configuration;
        bool operator==(const Descriptor&) const = default;
    };
    struct ChoiceID {
        std::string id;
        Descriptor descriptor;
        bool operator==(const ChoiceID&) const = default;
    };
    struct Choice {
        ChoiceID id;
        Provider provider;
        std::string identifier;
        std::optional<std::string> name;
        std::string localizedDescription;
        Thumbnail thumbnail;
        bool isDownloaded = false;
        std::vector<EnumCase> options;
        bool operator==(const Choice&) const = default;
    };
    struct Item {
        ChoiceID id;
        std::string localizedName;
        Thumbnail thumbnail;
        Choice choice;
        EnumCase contentBadge;
        bool showInTopLevel = false;
        std::int64_t sortOrder = 0;
        EnumCase disposability;
        bool operator==(const Item&) const = default;
    };
    struct Group {
        StringID id;
        std::vector<Item> items;
        std::string localizedName;
        EnumCase disposability;
        std::int64_t sortOrder = 0;
        StringID sortID;
        bool shouldHideItemLabels = false;
        bool operator==(const Group&) const = default;
    };
    struct Model {
        std::vector<Group> groups;
        EnumCase refreshPolicy;
        bool isModificationDisabled = false;
        bool operator==(const Model&) const = default;
    };

    std::optional<Model> desktop;
    std::optional<Model> screenSaver;

    bool operator==(const WallpaperSettingsViewModels&) const = default;

    // The tile's description in Chinese when the best match of the preferences (most
    // preferred first) among "en" and "zh-Hans" is "zh-Hans", else in English.
    static std::string tileDescription(const std::vector<std::string>& languages);
    // The one tile: the extension's single choice, for the desktop and the screen saver alike.
    static WallpaperSettingsViewModels vorlith(const std::string& provider, const std::string& thumbnailURL,
                                               const std::string& description);

    platform::XpcValue encode() const;
    // Throws `SettingsDecodingError`.
    static WallpaperSettingsViewModels decode(const platform::XpcValue& value);
};

}  // namespace vorlith
