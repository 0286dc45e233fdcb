/*
 * Checks the message codec and the class allow list through their public calls. The helpers at the
 * top build values and calls, which the tests encode, decode and compare, or corrupt at known byte
 * positions so that decoding must fail. The refusal tests start from input that would otherwise
 * pass and change one thing, so a failure points at one rule. The allow-list test needs no bytes:
 * it hands finished messages straight to `check`.
 */
#include "platform/xpc/XpcClassAllowList.h"
#include "platform/xpc/XpcMessage.h"

#include <gtest/gtest.h>

namespace vorlith::platform {
namespace {

// A request with objects inside objects, a size, a real, a 32-bit number, an enum case and a
// Boolean. The codec tests use it as a realistic tree, and the allow-list test as a payload that
// must pass.
XpcValue creationRequest() {
    return XpcValue::object("WallpaperCreationRequestXPC",
                            {{"destination", XpcValue::object("WallpaperCreationRequestXPC",
                                                              {{"size", XpcValue::ofSize(1920, 1080)},
                                                               {"scaleFactor", XpcValue::ofReal(2)},
                                                               {"directDisplayID", XpcValue::ofUInt32(26)}})},
                             {"presentationMode", XpcValue::enumCase("locked")},
                             {"isPreview", XpcValue::ofBool(false)}});
}

// The serial is fixed at 7 because no test here depends on its value; only the selector and the
// values vary.
XpcMessage callOf(std::string selector, std::vector<XpcValue> values) {
    return XpcMessage{XpcMessage::Type::call, 7, std::move(selector), std::move(values)};
}

// Wraps the number 1 in `depth` arrays: 0 gives the bare number, 2 gives [[1]]. This lets a test
// land exactly on `maxDepth` or one past it.
XpcValue nested(std::size_t depth) {
    XpcValue value = XpcValue::ofInt64(1);
    for (std::size_t i = 0; i < depth; ++i) value = XpcValue::ofArray({std::move(value)});
    return value;
}

// The values of this call cover all the kinds between them, some of them inside `creationRequest`.
// Equality looks at the kind before the payload, so a value that came back as another kind would
// fail even with the same number in it. The last value sits exactly at the depth limit and must
// still pass.
TEST(XpcMessage, EveryKindSurvivesTheRoundTrip) {
    auto uuid = *Uuid::fromString("00000000-0000-0000-0000-00000000001A");
    XpcMessage message =
        callOf("acquireWithId:request:reply:",
               {XpcValue::object("WallpaperIDXPC", {{"uuid", XpcValue::ofUuid(uuid)}}), creationRequest(),
                XpcValue::null(), XpcValue::ofInt64(-5), XpcValue::ofString("文字"), XpcValue::ofBytes({0, 255}),
                XpcValue::ofUrl("file:///tmp/a"), XpcValue::ofDictionary({{"k", XpcValue::ofBool(true)}}),
                XpcValue::ofDescriptor(0), nested(XpcLimits::maxDepth)});
    auto bytes = encodeXpcMessage(message);
    // The count of 1 is needed because the message holds descriptor value 0; with a count of 0 the
    // decoder would refuse it.
    EXPECT_EQ(decodeXpcMessage(bytes, 1), message);

    XpcMessage reply{XpcMessage::Type::reply, 9, "", {XpcValue::null(), XpcValue::error("com.example", 1)}};
    EXPECT_EQ(decodeXpcMessage(encodeXpcMessage(reply), 0), reply);
}

// Each case must throw `XpcCodecError` with text that contains its fragment, so a refusal for the
// wrong reason fails too. An exception of another type is not caught and fails the test.
TEST(XpcMessage, MalformedBytesAreRefusedWithTheirOffset) {
    const auto good = encodeXpcMessage(callOf("a:", {creationRequest()}));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::size_t descriptors;
        const char* fragment;
    };
    // Works on a copy, so `good` stays intact for the cases that follow.
    auto withByte = [&](std::size_t index, std::uint8_t value) {
        auto bytes = good;
        bytes[index] = value;
        return bytes;
    };
    // Header: magic 0-3, type 4, serial 5-12, selector length 13-16, "a:" 17-18,
    // value count 19-22, first tag 23.
    auto truncated = std::vector<std::uint8_t>(good.begin(), good.end() - 3);
    auto trailing = good;
    trailing.push_back(0);
    // The count is little-endian, so the bytes ff 0f 00 00 read as 0x0fff. That passes the cap of
    // 4096, and the refusal has to come from comparing the count with the bytes that are left.
    auto countLie = withByte(19, 0xff);
    countLie[20] = 0x0f;  // 4095 items, within the cap but beyond the bytes
    auto badText = encodeXpcMessage(callOf("a:", {XpcValue::ofString("ab")}));
    // The text is the last value, so the final byte is its "b". 0xff can't occur anywhere in
    // UTF-8.
    badText.back() = 0xff;
    auto badBool = encodeXpcMessage(callOf("a:", {XpcValue::ofBool(true)}));
    // A Boolean's payload is the last byte here, so 1 becomes 2 while the tag stays valid.
    badBool.back() = 2;
    const std::vector<Case> cases{
        {"empty", {}, 0, "ends early"},
        {"wrong magic", withByte(0, 'X'), 0, "not a message"},
        {"unknown type", withByte(4, 9), 0, "message type"},
        {"cut short", truncated, 0, "ends early"},
        {"trailing bytes", trailing, 0, "after the last value"},
        {"unknown tag", withByte(23, 99), 0, "unknown tag"},
        {"count beyond the bytes", countLie, 0, "more items"},
        {"text not UTF-8", badText, 0, "not UTF-8"},
        {"Boolean of 2", badBool, 0, "neither 0 nor 1"},
        {"descriptor not sent", encodeXpcMessage(callOf("a:", {XpcValue::ofDescriptor(0)})), 0, "descriptor"},
        {"call without selector", encodeXpcMessage(callOf("", {})), 0, "without a selector"},
        {"too deep", {}, 0, "nest too deep"},
        {"too many descriptors", good, 5, "too many descriptors"},
    };
    for (const auto& entry : cases) {
        auto bytes = entry.bytes;
        if (std::string_view(entry.name) == "too deep") {
            // Built by hand: the encoder refuses to write it.
            bytes = encodeXpcMessage(callOf("a:", {nested(XpcLimits::maxDepth)}));
            // An array tag with the count 1 in four little-endian bytes. Inserted at offset 23,
            // before the first tag, it wraps the existing value: the message still holds one
            // value, now 17 arrays deep where 16 are allowed.
            auto value = std::vector<std::uint8_t>{static_cast<std::uint8_t>(XpcValue::Kind::array), 1, 0, 0, 0};
            bytes.insert(bytes.begin() + 23, value.begin(), value.end());
        }
        try {
            decodeXpcMessage(bytes, entry.descriptors);
            ADD_FAILURE() << entry.name << " was accepted";
        } catch (const XpcCodecError& error) {
            EXPECT_NE(std::string(error.what()).find(entry.fragment), std::string::npos)
                << entry.name << ": " << error.what();
        }
    }
}

TEST(XpcMessage, LimitsHoldOnBothSides) {
    EXPECT_THROW(encodeXpcMessage(callOf("a:", {nested(XpcLimits::maxDepth + 1)})), XpcCodecError);
    // The bytes alone fill the whole allowance, so the header and the length prefix push the
    // message over it.
    EXPECT_THROW(
        encodeXpcMessage(callOf("a:", {XpcValue::ofBytes(std::vector<std::uint8_t>(XpcLimits::maxMessageBytes))})),
        XpcCodecError);
    // The list of top-level values is held to the same cap as a container: 4097 is one too many.
    EXPECT_THROW(encodeXpcMessage(callOf("a:", std::vector<XpcValue>(XpcLimits::maxContainerItems + 1))),
                 XpcCodecError);
    EXPECT_THROW(decodeXpcMessage(std::vector<std::uint8_t>(XpcLimits::maxMessageBytes + 1), 0), XpcCodecError);
    // A count over the cap is refused before anything is reserved for it.
    auto bytes = encodeXpcMessage(callOf("a:", {}));
    // ff ff 00 00 reads as 65535, above the cap of 4096, unlike the 4095 in the test for malformed
    // bytes.
    bytes[19] = 0xff;
    bytes[20] = 0xff;
    EXPECT_THROW(decodeXpcMessage(bytes, 0), XpcCodecError);
}

TEST(XpcClassAllowList, PayloadClassesOnlyWhereTheInterfaceInstallsThem) {
    const auto& list = wallpaperExtensionAllowList();
    // The totals pin the table: a place or class added or dropped has to be changed here as well.
    EXPECT_EQ(list.places().size(), 32u);
    EXPECT_EQ(list.classNames().size(), 22u);

    auto id = XpcValue::object("WallpaperIDXPC");
    EXPECT_NO_THROW(
        list.check(callOf("acquireWithId:request:reply:", {id, creationRequest()}), "acquireWithId:request:reply:"));

    struct Case {
        const char* name;
        XpcMessage message;
        const char* selector;
    };
    // A reply carries no selector, so `check` gets the selector of the call it answers as a
    // separate argument.
    XpcMessage updateReply{XpcMessage::Type::reply, 1, "", {XpcValue::object("WallpaperRemoteContextXPC")}};
    XpcMessage acquireErrorReply{
        XpcMessage::Type::reply, 1, "", {XpcValue::null(), XpcValue::object("WallpaperSnapshotXPC")}};
    // The class names are refused for where they stand as well as for what they are: the ID class
    // is accepted as the first argument, yet refused as a second one. A class inside an array is
    // found too.
    const std::vector<Case> refused{
        {"unknown class", callOf("invalidateWithId:reply:", {XpcValue::object("NSKeyedUnarchiver")}),
         "invalidateWithId:reply:"},
        {"nested unknown class",
         callOf("updateWithId:request:reply:", {id, XpcValue::ofArray({XpcValue::object("Evil")})}),
         "updateWithId:request:reply:"},
        {"reply without a row", updateReply, "updateWithId:request:reply:"},
        {"error place", acquireErrorReply, "acquireWithId:request:reply:"},
        {"argument beyond the rows", callOf("invalidateWithId:reply:", {id, id}), "invalidateWithId:reply:"},
        {"selector outside the interface", callOf("evil:", {id}), "evil:"},
    };
    for (const auto& entry : refused)
        EXPECT_THROW(list.check(entry.message, entry.selector), XpcCodecError) << entry.name;
    // An error object is the default of every place.
    XpcMessage errorReply{XpcMessage::Type::reply, 1, "", {XpcValue::error("d", 1)}};
    // The same selector and place refused `updateReply` above; only the class differs.
    EXPECT_NO_THROW(list.check(errorReply, "updateWithId:request:reply:"));
}

}  // namespace
}  // namespace vorlith::platform
