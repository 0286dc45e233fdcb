/*
 * Decides which objects and descriptors a message may carry at each argument position. `check`
 * walks every value of a message and throws at the first refusal, while `allows` answers the same
 * question for a single class name. Both look the position up in `placeSet_`: a listed position
 * admits the names in `classNames_`, and an unlisted one admits `NSError` alone. The wallpaper
 * interface's list is built on first use and then shared.
 */
#include "platform/xpc/XpcClassAllowList.h"

namespace vorlith::platform {
namespace {

constexpr std::string_view kErrorClass = "NSError";

// An object of a class outside `allowed` anywhere in `value`, or null.
const XpcValue* firstRefused(const XpcValue& value, const std::set<std::string, std::less<>>* allowed) {
    // A null `allowed` stands for a position without an entry. The search goes depth first and
    // tests an object before its contents, so the outermost offender on a path is reported. Only
    // the `object` kind has its name checked; an enum case's name passes. The result points into
    // `value` and lives no longer than it.
    if (value.kind == XpcValue::Kind::object) {
        bool ok = allowed ? allowed->contains(value.text) : value.text == kErrorClass;
        if (!ok) return &value;
    }
    // Descriptors have no class to compare, so the position alone decides: an entry lets them
    // through, and without one they are refused even inside an `NSError`.
    if (value.kind == XpcValue::Kind::descriptor && !allowed) return &value;
    // An accepted object does not vouch for its contents; items and fields go through the same
    // test.
    for (const auto& item : value.items)
        if (auto* refused = firstRefused(item, allowed)) return refused;
    for (const auto& field : value.fields)
        if (auto* refused = firstRefused(field.value, allowed)) return refused;
    return nullptr;
}

}  // namespace

// Members are initialised in the order the class declares them. `placeSet_` must come after
// `places_` and copy from that member, since the parameter has been moved from by then. The set
// serves lookups, while the vector keeps the given order.
XpcClassAllowList::XpcClassAllowList(std::vector<std::string> classNames, std::vector<Place> places)
    : classNames_(classNames.begin(), classNames.end()),
      places_(std::move(places)),
      placeSet_(places_.begin(), places_.end()) {}

// For example, `invalidateWithId:reply:` is listed for argument 0 of the call but not of the
// reply, so its reply admits `NSError` and refuses `WallpaperIDXPC`.
bool XpcClassAllowList::allows(std::string_view selector, std::size_t argument, bool ofReply,
                               std::string_view className) const {
    if (placeSet_.contains(Place{std::string(selector), argument, ofReply})) return classNames_.contains(className);
    return className == kErrorClass;
}

void XpcClassAllowList::check(const XpcMessage& message, std::string_view selector) const {
    bool ofReply = message.type == XpcMessage::Type::reply;
    for (std::size_t index = 0; index < message.values.size(); ++index) {
        // The value's index in the message is its argument number, and a reply's values count from
        // 0 again.
        bool installed = placeSet_.contains(Place{std::string(selector), index, ofReply});
        if (auto* refused = firstRefused(message.values[index], installed ? &classNames_ : nullptr)) {
            // Only an object has a class name to report; otherwise the refused value is a
            // descriptor.
            auto what =
                refused->kind == XpcValue::Kind::object ? "class " + refused->text : std::string("a descriptor");
            throw XpcCodecError("Refused " + what + " in " + (ofReply ? "the reply of " : "") + std::string(selector) +
                                " argument " + std::to_string(index));
        }
    }
}

const std::vector<std::string>& wallpaperPayloadClassNames() {
    // Made once, on the first call, and kept, so callers may hold the reference.
    static const std::vector<std::string> names{
        "WallpaperIDXPC",
        "WallpaperCreationRequestXPC",
        "WallpaperUpdateRequestXPC",
        "WallpaperRemoteContextXPC",
        "WallpaperSnapshotXPC",
        "WallpaperContentTypeSetXPC",
        "WallpaperChoiceIDXPC",
        "WallpaperChoiceIDsXPC",
        "WallpaperExtensionChoiceRequestXPC",
        "WallpaperChoiceRequestAdditionResultXPC",
        "WallpaperDebugRequestXPC",
        "WallpaperDebugResponseXPC",
        "WallpaperMigrationVersionXPC",
        "WallpaperSettingsViewModelsXPC",
        "AuditTokenXPC",
    };
    return names;
}

const XpcClassAllowList& wallpaperExtensionAllowList() {
    static const XpcClassAllowList list = [] {
        // A copy, so the base classes added below stay out of the shared payload list.
        auto names = wallpaperPayloadClassNames();
        // `NSError` has to be named here because listed positions do not fall back to the default:
        // without it they would refuse error objects.
        for (const char* base : {"NSString", "NSNumber", "NSData", "NSArray", "NSDictionary", "NSURL", "NSError"})
            names.emplace_back(base);
        using Place = XpcClassAllowList::Place;
        // Each row is selector, argument index and whether it means the reply.
        // `acquireWithId:request:reply:` has three: two arguments going in and one value coming
        // back. A selector that gains a payload argument needs a new row, or `check` refuses its
        // objects.
        std::vector<Place> places{
            {"acquireWithId:request:reply:", 0, false},
            {"acquireWithId:request:reply:", 1, false},
            {"acquireWithId:request:reply:", 0, true},
            {"updateWithId:request:reply:", 0, false},
            {"updateWithId:request:reply:", 1, false},
            {"invalidateWithId:reply:", 0, false},
            {"snapshotWithId:reply:", 0, false},
            {"snapshotWithId:reply:", 0, true},
            {"provideSettingsViewModelsWithContentTypes:reply:", 0, false},
            {"provideSettingsViewModelsWithContentTypes:reply:", 0, true},
            {"addChoiceRequestWithChoiceRequest:onBehalfOfProcess:reply:", 0, false},
            {"addChoiceRequestWithChoiceRequest:onBehalfOfProcess:reply:", 1, false},
            {"addChoiceRequestWithChoiceRequest:onBehalfOfProcess:reply:", 0, true},
            {"removeChoiceRequestWithChoiceRequest:reply:", 0, false},
            {"selectedChoicesDidChangeFor:reply:", 0, false},
            {"invokeContextMenuActionWithMenuItemID:groupItemID:reply:", 0, false},
            {"invokeContextMenuActionWithMenuItemID:groupItemID:reply:", 1, false},
            {"isChoiceDownloadedWith:reply:", 0, false},
            {"downloadWithChoiceID:reply:", 0, false},
            {"pauseDownloadFor:reply:", 0, false},
            {"cancelDownloadFor:reply:", 0, false},
            {"resumeDownloadFor:reply:", 0, false},
            {"removeDownloadFor:reply:", 0, false},
            {"migrateSelectedChoiceFor:reply:", 0, false},
            {"migrateSelectedChoiceFor:reply:", 0, true},
            {"migrateFrom:to:reply:", 0, false},
            {"migrateFrom:to:reply:", 1, false},
            {"skipShuffledContentWithId:reply:", 0, false},
            {"canSkipShuffledContentWithId:reply:", 0, false},
            {"handleDebugRequestFor:reply:", 0, false},
            {"handleDebugRequestFor:reply:", 0, true},
            {"handleNotificationWithNamed:reply:", 0, false},
        };
        return XpcClassAllowList(std::move(names), std::move(places));
    }();
    return list;
}

}  // namespace vorlith::platform
