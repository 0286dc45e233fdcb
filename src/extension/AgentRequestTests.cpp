/*
 * Checks how value trees of different shapes are read, by building each tree by hand and comparing
 * the whole parsed request with an expected one. A table covers field lookup: nesting, depth
 * limits, wrong kinds, unknown names and the order of matches. The checks after the table cover
 * the null request and the search for a surface id, which has its own, deeper limit.
 */
#include "extension/AgentRequest.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using platform::XpcField;
using platform::XpcValue;

// The class name given here plays no part in the parsing, which goes by field labels and value
// kinds.
XpcValue destination(std::vector<XpcField> fields) {
    return XpcValue::object("WallpaperCreationRequestXPC", std::move(fields));
}

// `value` wrapped in `levels` objects, each holding the next as its only field.
XpcValue buried(XpcValue value, std::size_t levels) {
    // Each pass makes the previous value the only field of a new box, so the original ends up
    // exactly `levels` steps below the returned value, and zero levels return it unwrapped.
    for (std::size_t i = 0; i < levels; ++i) value = XpcValue::object("Box", {{"inner", std::move(value)}});
    return value;
}

TEST(AgentRequest, ReadsTheFieldsWhereverTheyLie) {
    const auto uuid = *Uuid::fromString("0A0B0C0D-0000-0000-0000-000000000001");
    struct Case {
        const char* name;
        XpcValue request;
        AgentRequest expected;
    };
    // Starts from an empty request, so each member that `change` leaves alone is also asserted to
    // be absent by the comparison of whole requests.
    auto expected = [](auto change) {
        AgentRequest request;
        change(request);
        return request;
    };
    const std::vector<Case> cases{
        {"full request",
         XpcValue::object("WallpaperCreationRequestXPC",
                          {{"destination", destination({{"size", XpcValue::ofSize(3024, 1964)},
                                                        {"scaleFactor", XpcValue::ofReal(2)},
                                                        {"directDisplayID", XpcValue::ofUInt32(26)}})},
                           {"presentationMode", XpcValue::enumCase("locked")},
                           {"activityState", XpcValue::enumCase("active")},
                           {"isPreview", XpcValue::ofBool(true)}}),
         expected([](AgentRequest& r) {
             r.size = AgentRequest::Size{3024, 1964};
             r.scale = 2;
             r.displayID = 26;
             r.mode = PresentationMode::locked();
             r.activity = ActivityState::active;
             r.isPreview = true;
         })},
        {"no destination: the rest is still read",
         XpcValue::object("R", {{"size", XpcValue::ofSize(1, 1)},
                                {"inner", XpcValue::object("S", {{"presentationMode", XpcValue::enumCase("idle")}})},
                                {"activityState", XpcValue::enumCase("suspendedForLock")},
                                {"isPreview", XpcValue::ofBool(false)}}),
         expected([](AgentRequest& r) {
             // The request's own `size` of 1 by 1 is absent from the result because sizes are
             // looked up only beneath a destination. The mode is found although it sits one object
             // deeper.
             r.mode = PresentationMode::idle();
             r.activity = ActivityState::suspended;
             r.isPreview = false;
         })},
        {"size deeper than six levels below the destination",
         XpcValue::object(
             "R", {{"destination",
                    destination({{"x", buried(XpcValue::object("Leaf", {{"size", XpcValue::ofSize(1, 1)}}), 5)}})}}),
         AgentRequest()},
        {"size six levels below the destination",
         XpcValue::object(
             "R", {{"destination",
                    destination({{"x", buried(XpcValue::object("Leaf", {{"size", XpcValue::ofSize(4, 3)}}), 4)}})}}),
         expected([](AgentRequest& r) {
             // Counting from the destination, `x` is level 1, the four boxes take levels 1 to 4,
             // the leaf is level 5 and its `size` level 6, the last one searched. The case before
             // has one box more, which puts `size` at level 7.
             r.size = AgentRequest::Size{4, 3};
         })},
        {"fields of the wrong types",
         XpcValue::object("R", {{"destination", destination({{"size", XpcValue::ofReal(1)},
                                                             {"scaleFactor", XpcValue::ofInt64(2)},
                                                             {"directDisplayID", XpcValue::ofInt64(26)}})},
                                {"isPreview", XpcValue::ofInt64(1)}}),
         AgentRequest()},
        {"mode names",
         XpcValue::object("R", {{"presentationMode", XpcValue::enumCase("default")},
                                {"activityState", XpcValue::ofString("whatever")}}),
         expected([](AgentRequest& r) {
             // The case name `default` stands for the desktop mode, and an activity name that is
             // not known counts as active. The activity comes as a plain string here, which is
             // read like a case name.
             r.mode = PresentationMode::desktop();
             r.activity = ActivityState::active;
         })},
        {"unknown mode keeps its name",
         XpcValue::object("R", {{"presentationMode", XpcValue::enumCase("screenSaver")}}),
         expected([](AgentRequest& r) { r.mode = PresentationMode::other("screenSaver"); })},
        {"the first match wins, its own label before its insides",
         XpcValue::object("R", {{"a", XpcValue::object("A", {{"isPreview", XpcValue::ofBool(true)}})},
                                {"isPreview", XpcValue::ofBool(false)}}),
         expected([](AgentRequest& r) { r.isPreview = true; })},
    };
    // Every case is parsed from its root; the name is printed on failure, as the loop gives no
    // other hint of which row broke.
    for (const auto& entry : cases) EXPECT_EQ(AgentRequest(&entry.request), entry.expected) << entry.name;
    EXPECT_EQ(AgentRequest(nullptr), AgentRequest());

    EXPECT_EQ(AgentRequest::surfaceID(nullptr), std::nullopt);
    auto self = XpcValue::ofUuid(uuid);
    EXPECT_EQ(AgentRequest::surfaceID(&self), uuid);
    // The outermost box is depth 0, so seven boxes put the id at depth 7, the last depth still
    // examined; an eighth box pushes it out of reach.
    auto atSeven = buried(XpcValue::ofUuid(uuid), 7);
    EXPECT_EQ(AgentRequest::surfaceID(&atSeven), uuid);
    auto atEight = buried(XpcValue::ofUuid(uuid), 8);
    EXPECT_EQ(AgentRequest::surfaceID(&atEight), std::nullopt);
    // Array items have no labels but are searched all the same, and the string before the id is
    // passed over.
    auto inArray = XpcValue::object("WallpaperIDXPC", {{"ids", XpcValue::ofArray({XpcValue::ofString("x"), self})}});
    EXPECT_EQ(AgentRequest::surfaceID(&inArray), uuid);
    auto none = XpcValue::object("WallpaperIDXPC", {{"name", XpcValue::ofString("x")}});
    EXPECT_EQ(AgentRequest::surfaceID(&none), std::nullopt);
}

}  // namespace
}  // namespace vorlith
