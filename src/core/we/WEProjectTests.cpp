/*
 * Checks how an item's project.json is turned into a WEProject, how property values are written as
 * JSON for web wallpapers, how a WEValue converts and compares, and how paths are confined to a
 * folder. Most reading tests write real text into a temporary folder and go through
 * `WEProject::load`, so finding the file, reading it and decoding it are exercised together. The
 * property tests wrap one object in a minimal project through `loadProperty`. Tables of cases hold
 * the expected results, and the loops print the failing input where a case is hard to tell apart.
 */
#include "core/we/WEProject.h"

#include "core/we/ConfinedPath.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>

namespace vorlith {
namespace {

using testing::TemporaryFolder;

// Goes through `load` rather than `decode`, so the file handling is covered too. The result holds
// text and values, not open files, so it can outlive the local folder.
std::optional<WEProject> loadText(const std::string& text) {
    TemporaryFolder folder;
    folder.write("project.json", text);
    return WEProject::load(folder.path());
}

// The one property of a project whose "properties" hold only `key`: `object`.
std::optional<WEProperty> loadProperty(const std::string& object) {
    // The three closing braces end "properties", "general" and the top level. `object` must be
    // well-formed JSON: a project that fails to load gives nothing as well, just like a dropped
    // property.
    const auto project = loadText(R"({"general": {"properties": {"p": )" + object + "}}}");
    if (!project || project->properties.empty()) return std::nullopt;
    return project->properties.front();
}

TEST(WEProject, ChoosesTheProjectFileByName) {
    struct Case {
        std::vector<std::string> names;
        std::string chosen;
    };
    // The exact name wins in the second case although "Project.json" sorts before it ('P' is 0x50,
    // 'p' is 0x70). In the third, no name is exact and "PROJECT.JSON" comes first because 'R'
    // (0x52) is below 'r' (0x72). The cases with two names need a file system that tells letter
    // case apart.
    const Case cases[] = {
        {{"Project.JSON"}, "Project.JSON"},
        {{"Project.json", "project.json"}, "project.json"},
        {{"Project.json", "PROJECT.JSON"}, "PROJECT.JSON"},
        {{"other.json"}, ""},
    };
    for (const auto& testCase : cases) {
        TemporaryFolder folder;
        // Each file carries its own name as its title, so the title read back tells which file was
        // chosen.
        for (const auto& name : testCase.names) folder.write(name, R"({"title": ")" + name + "\"}");
        const auto project = WEProject::load(folder.path());
        if (testCase.chosen.empty()) {
            EXPECT_FALSE(project.has_value());
        } else {
            ASSERT_TRUE(project.has_value());
            EXPECT_EQ(project->title, testCase.chosen);
        }
    }
    EXPECT_FALSE(WEProject::load("/nonexistent/folder").has_value());
}

TEST(WEProject, ReadsTheTopLevelLeniently) {
    // The text starts with the three bytes of a UTF-8 byte-order mark. The type is trimmed and
    // matched without regard to case, yet `typeName` keeps the capital of "Scene". A title of
    // blanks counts as absent.
    const auto withBom = loadText(
        "\xEF\xBB\xBF{\"type\": \" Scene \", \"title\": \"  \", \"file\": \"scene.json\", "
        "\"preview\": \"preview.gif\", \"workshopid\": 123456789}");
    ASSERT_TRUE(withBom.has_value());
    EXPECT_EQ(withBom->kind, WEProject::Kind::scene);
    EXPECT_EQ(withBom->typeName, "Scene");
    EXPECT_EQ(withBom->title, std::nullopt);
    EXPECT_EQ(withBom->file, "scene.json");
    EXPECT_EQ(withBom->preview, "preview.gif");
    EXPECT_EQ(withBom->workshopID, "123456789");

    // A type that matches no kind still loads: the kind is unknown and the written name is kept.
    // The number in "title" costs only the title, not the project.
    const auto preset = loadText(R"({"type": "preset", "title": 5})");
    ASSERT_TRUE(preset.has_value());
    EXPECT_EQ(preset->kind, WEProject::Kind::unknown);
    EXPECT_EQ(preset->typeName, "preset");
    EXPECT_EQ(preset->title, std::nullopt);

    // An empty object is a valid project with each member at its default, while an empty file is
    // not JSON and gives nothing.
    EXPECT_EQ(loadText("{}"), WEProject{});
    EXPECT_FALSE(loadText("[]").has_value());
    EXPECT_FALSE(loadText("{a: 1}").has_value());  // strict JSON only
    EXPECT_FALSE(loadText("").has_value());
}

TEST(WEProject, ReadsWorkshopNumbers) {
    struct Case {
        const char* json;
        std::optional<std::string> id;
    };
    // Leading zeros survive because a string is kept as digits and not converted. Twenty digits
    // pass and twenty-one do not. 18446744073709551615 is the largest unsigned 64-bit number, so
    // reading it through a signed integer or a double would change its digits.
    const Case cases[] = {
        {"123456789", "123456789"},
        {"\" 0042 \"", "0042"},
        {"\"12a\"", std::nullopt},
        {"\"123456789012345678901\"", std::nullopt},
        {"\"12345678901234567890\"", "12345678901234567890"},
        {"18446744073709551615", "18446744073709551615"},
        {"true", std::nullopt},
        {"1.5", std::nullopt},
        {"-5", std::nullopt},
        {"\"\"", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& testCase : cases) {
        const auto value = nlohmann::json::parse(testCase.json);
        EXPECT_EQ(WEProject::parseWorkshopID(&value), testCase.id) << testCase.json;
    }
    // A null pointer means the member is absent, which is distinct from the JSON null in the
    // table, but both give nothing.
    EXPECT_EQ(WEProject::parseWorkshopID(nullptr), std::nullopt);
}

TEST(WEProject, ReadsSliders) {
    struct Case {
        const char* object;
        std::optional<WEProperty::Slider> slider;
        double defaultValue;
    };
    // Slider lists min, max and step, which default to 0, 100 and 1. With "fraction", the step is
    // ten to the minus precision: 3 gives 0.001, a missing precision counts as 2, 9 is limited to
    // 6 and -1 to 0. A step of zero or less is ignored in favour of that rule. Only min above max
    // drops the property; equal bounds are kept. A default of 500 is not clamped to the range, and
    // an unreadable one such as "3px" becomes min.
    const Case cases[] = {
        {R"({"type": "slider", "value": "0.5"})", WEProperty::Slider{0, 100, 1}, 0.5},
        {R"({"type": "Slider", "min": 10, "max": 5})", std::nullopt, 0},
        {R"({"type": "slider", "min": 5, "max": 5})", WEProperty::Slider{5, 5, 1}, 5},
        {R"({"type": "slider", "fraction": true, "precision": 9})", WEProperty::Slider{0, 100, 0.000001}, 0},
        {R"({"type": "slider", "fraction": true})", WEProperty::Slider{0, 100, 0.01}, 0},
        {R"({"type": "slider", "fraction": true, "precision": 3})", WEProperty::Slider{0, 100, 0.001}, 0},
        {R"({"type": "slider", "fraction": true, "precision": -1})", WEProperty::Slider{0, 100, 1}, 0},
        {R"({"type": "slider", "fraction": false, "precision": 3})", WEProperty::Slider{0, 100, 1}, 0},
        {R"({"type": "slider", "step": 0})", WEProperty::Slider{0, 100, 1}, 0},
        {R"({"type": "slider", "step": -2, "fraction": "true"})", WEProperty::Slider{0, 100, 0.01}, 0},
        {R"({"type": "slider", "step": " 0.25 "})", WEProperty::Slider{0, 100, 0.25}, 0},
        {R"({"type": "slider", "value": 500})", WEProperty::Slider{0, 100, 1}, 500},
        {R"({"type": "slider", "min": "-1e2", "value": "3px"})", WEProperty::Slider{-100, 100, 1}, -100},
    };
    for (const auto& testCase : cases) {
        const auto read = loadProperty(testCase.object);
        if (!testCase.slider) {
            EXPECT_FALSE(read.has_value()) << testCase.object;
            continue;
        }
        ASSERT_TRUE(read.has_value()) << testCase.object;
        // `std::get` throws on another alternative, so the kind is asserted first to end the test
        // with a readable message.
        ASSERT_TRUE(std::holds_alternative<WEProperty::Slider>(read->kind)) << testCase.object;
        const auto& slider = std::get<WEProperty::Slider>(read->kind);
        EXPECT_EQ(slider.min, testCase.slider->min) << testCase.object;
        EXPECT_EQ(slider.max, testCase.slider->max) << testCase.object;
        // Compared with a small tolerance, since a step computed from a precision may differ from
        // the literal in its last bits.
        EXPECT_DOUBLE_EQ(slider.step, testCase.slider->step) << testCase.object;
        EXPECT_EQ(read->defaultValue, WEValue::number(testCase.defaultValue)) << testCase.object;
    }
}

TEST(WEProject, ReadsScalarKinds) {
    struct Case {
        const char* object;
        std::optional<WEProperty::Kind> kind;
        WEValue defaultValue;
    };
    // Colour components above 1 can switch the scale to 0 to 255: 128 / 255 gives 0.501961, and "2
    // 0 0" gives 2 / 255 = 0.00784314. A slight excess such as 1.0005 stays on the 0 to 1 scale
    // and is clamped. A colour without a usable value is dropped, whereas a bool falls back to
    // false and a text input to empty text. Labels ignore their value, and unsupported types keep
    // theirs along with the type name in lower case.
    const Case cases[] = {
        {R"({"type": "color", "value": "255 128 0"})", WEProperty::Color{}, WEValue::string("1 0.501961 0")},
        {R"({"type": "color", "value": "1,0.5,0"})", WEProperty::Color{}, WEValue::string("1 0.5 0")},
        {R"({"type": "color", "value": "1.0005 0 0"})", WEProperty::Color{}, WEValue::string("1 0 0")},
        {R"({"type": "color", "value": "2 0 0"})", WEProperty::Color{}, WEValue::string("0.00784314 0 0")},
        {R"({"type": "color", "value": "-1 0 0"})", WEProperty::Color{}, WEValue::string("0 0 0")},
        {R"({"type": "color", "value": "1\n0\t0"})", WEProperty::Color{}, WEValue::string("1 0 0")},
        {R"({"type": "color", "value": "1 0 0 1"})", std::nullopt, WEValue::string("")},
        {R"({"type": "color", "value": "1 0 inf"})", std::nullopt, WEValue::string("")},
        {R"({"type": "color"})", std::nullopt, WEValue::string("")},
        {R"({"type": "bool", "value": "TRUE"})", WEProperty::Bool{}, WEValue::boolean(true)},
        {R"({"type": "bool", "value": 1})", WEProperty::Bool{}, WEValue::boolean(true)},
        {R"({"type": "bool", "value": 0})", WEProperty::Bool{}, WEValue::boolean(false)},
        {R"({"type": "bool", "value": "yes"})", WEProperty::Bool{}, WEValue::boolean(false)},
        {R"({"type": "bool"})", WEProperty::Bool{}, WEValue::boolean(false)},
        {R"({"type": "textinput", "value": 12})", WEProperty::TextInput{}, WEValue::string("12")},
        {R"({"type": "textinput", "value": true})", WEProperty::TextInput{}, WEValue::string("true")},
        {R"({"type": "textinput"})", WEProperty::TextInput{}, WEValue::string("")},
        {R"({"type": "text", "value": "x"})", WEProperty::Label{}, WEValue::string("")},
        {R"({"type": "File", "value": 3})", WEProperty::Unsupported{"file"}, WEValue::number(3)},
        {R"({"type": "directory"})", WEProperty::Unsupported{"directory"}, WEValue::string("")},
        {R"({"type": 5})", std::nullopt, WEValue::string("")},
        {R"({})", std::nullopt, WEValue::string("")},
    };
    for (const auto& testCase : cases) {
        const auto read = loadProperty(testCase.object);
        // For a dropped property the `defaultValue` in the table is a mere filler and is not
        // compared.
        if (!testCase.kind) {
            EXPECT_FALSE(read.has_value()) << testCase.object;
            continue;
        }
        ASSERT_TRUE(read.has_value()) << testCase.object;
        EXPECT_EQ(read->kind, *testCase.kind) << testCase.object;
        EXPECT_EQ(read->defaultValue, testCase.defaultValue)
            << testCase.object << " gives " << read->defaultValue.text();
    }
}

TEST(WEProject, ReadsCombosAndMatchesTheirDefault) {
    // Of the six entries three are usable: those without a value, with null or that are no object
    // are skipped. An option without a label takes its value as the label, as "x" does.
    const std::string options = R"("options": [{"value": 1, "label": "A"}, {"value": 2, "label": "B"}, {"value": "x"},
                                               {"label": "no value"}, {"value": null}, 7])";
    struct Case {
        std::string value;
        WEValue defaultValue;
    };
    // The string "2" matches the option holding the number 2, and the default takes the option's
    // own type. A value that matches no option, here 3, is kept as it is, and a missing one
    // becomes the first option's value.
    const Case cases[] = {
        {R"(, "value": "2")", WEValue::number(2)},
        {R"(, "value": 3)", WEValue::number(3)},
        {"", WEValue::number(1)},
        {R"(, "value": 2)", WEValue::number(2)},
    };
    for (const auto& testCase : cases) {
        const auto read = loadProperty(R"({"type": "combo", )" + options + testCase.value + "}");
        ASSERT_TRUE(read.has_value()) << testCase.value;
        EXPECT_EQ(read->defaultValue, testCase.defaultValue) << testCase.value;
        const auto& combo = std::get<WEProperty::Combo>(read->kind);
        ASSERT_EQ(combo.options.size(), 3u);
        EXPECT_EQ(combo.options[0], (WEProperty::Option{"A", WEValue::number(1)}));
        EXPECT_EQ(combo.options[2], (WEProperty::Option{"x", WEValue::string("x")}));
    }
    // The same match the other way round: the number 2 finds the option "2" and becomes a string.
    // A combo left without usable options is dropped.
    const auto textDefault = loadProperty(R"({"type": "combo", "options": [{"value": "2"}], "value": 2})");
    ASSERT_TRUE(textDefault.has_value());
    EXPECT_EQ(textDefault->defaultValue, WEValue::string("2"));
    EXPECT_FALSE(loadProperty(R"({"type": "combo", "options": [{"label": "A"}, {"value": [1]}]})").has_value());
    EXPECT_FALSE(loadProperty(R"({"type": "combo"})").has_value());
}

TEST(WEProject, SortsPropertiesByOrderThenKey) {
    // Orders are rounded with halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3. "a",
    // "b" and "z" therefore share position 3 and are sorted by key. The huge order is still
    // accepted, and a property without one gets `unorderedPosition`. The last two members are
    // dropped without affecting the rest.
    const auto project = loadText(R"({"general": {"properties": {
        "z": {"type": "bool", "order": "3"},
        "b": {"type": "bool", "order": 2.5},
        "neg": {"type": "bool", "order": -2.5},
        "a": {"type": "bool", "order": 3},
        "none": {"type": "bool"},
        "huge": {"type": "bool", "order": 1e30},
        "c": {"type": "bool", "text": "Label", "order": 1},
        "bad": "not an object",
        "broken": {"type": 1}
    }}})");
    ASSERT_TRUE(project.has_value());
    std::vector<std::string> ids;
    for (const auto& property : project->properties) ids.push_back(property.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"neg", "c", "a", "b", "z", "huge", "none"}));
    EXPECT_EQ(project->properties[0].order, -3);
    EXPECT_EQ(project->properties[1].text, "Label");
    EXPECT_EQ(project->properties[3].order, 3);
    EXPECT_EQ(project->properties[6].order, WEProperty::unorderedPosition);
}

TEST(WEProject, RefusesProjectFilesThatAreNoSmallRegularFile) {
    {
        // A plain open of a FIFO for reading waits for a writer, so a loader that skips the file
        // type check can hang here instead of failing.
        TemporaryFolder folder;
        ASSERT_EQ(::mkfifo((folder / "project.json").c_str(), 0600), 0);
        EXPECT_FALSE(WEProject::load(folder.path()).has_value());
    }
    {
        TemporaryFolder folder;
        // The link leads to a device that never ends, so reading to the end of the file would not
        // finish.
        std::filesystem::create_symlink("/dev/zero", folder / "project.json");
        EXPECT_FALSE(WEProject::load(folder.path()).has_value());
    }
    {
        TemporaryFolder folder;
        const auto file = folder.write("project.json", "{}");
        // Grows the file to one byte over the limit, 16777217 bytes, without writing that much
        // data from the test.
        std::filesystem::resize_file(file, WEProject::maximumFileSize + 1);
        EXPECT_FALSE(WEProject::load(folder.path()).has_value());
    }
}

TEST(WEProject, WritesWebPropertiesAsCompactSortedJSON) {
    EXPECT_EQ(WEProject::userPropertiesJSON({}), "{}");
    EXPECT_EQ(WEProject::userPropertiesJSON({{"b", WEValue::boolean(true)}, {"a", WEValue::number(0.5)}}),
              R"({"a":{"value":0.5},"b":{"value":true}})");
    EXPECT_EQ(
        WEProject::userPropertiesJSON({{"url", WEValue::string("https://x.org/a\"b\n")}, {"n", WEValue::number(2)}}),
        R"({"n":{"value":2},"url":{"value":"https://x.org/a\"b\n"}})");
    // One number that is not finite empties the whole result, including the valid "a", because
    // JSON has no form for infinity.
    EXPECT_EQ(WEProject::userPropertiesJSON(
                  {{"a", WEValue::number(1)}, {"b", WEValue::number(std::numeric_limits<double>::infinity())}}),
              "{}");
}

TEST(WEValue, DecodesInTheOrderBooleanNumberString) {
    EXPECT_EQ(WEValue::fromJSON(true), WEValue::boolean(true));
    EXPECT_EQ(WEValue::fromJSON(1), WEValue::number(1));
    EXPECT_EQ(WEValue::fromJSON("1"), WEValue::string("1"));
    EXPECT_EQ(WEValue::fromJSON(nullptr), std::nullopt);
    EXPECT_EQ(WEValue::fromJSON(nlohmann::json::array()), std::nullopt);
    EXPECT_EQ(WEValue::boolean(true).toJSON(), nlohmann::json(true));
    // Values of different types are unequal even where C++ would convert one to the other, and NaN
    // differs from itself as it does for doubles.
    EXPECT_FALSE(WEValue::number(1) == WEValue::boolean(true));
    EXPECT_FALSE(WEValue::number(std::nan("")) == WEValue::number(std::nan("")));
    EXPECT_EQ(WEValue::number(2).text(), "2");
    EXPECT_EQ(WEValue::number(-0.5).text(), "-0.5");
    EXPECT_EQ(WEValue::number(1e20).text(), "1e+20");
}

TEST(ConfinedPath, KeepsPathsInsideTheFolder) {
    TemporaryFolder folder;
    // The item is a subfolder, so that "outside.mp4" can lie next to it, within reach of ".." and
    // of the "escape.mp4" link.
    const auto item = folder / "item";
    std::filesystem::create_directories(item / "sub");
    folder.write("outside.mp4", "x");
    folder.write("item/video.mp4", "x");
    std::filesystem::create_symlink("../outside.mp4", item / "escape.mp4");
    std::filesystem::create_symlink("video.mp4", item / "alias.mp4");
    // Results come back with links resolved, so the expected paths start from the canonical
    // folder; the temporary folder may itself be reached through a link.
    const auto root = std::filesystem::canonical(item);

    EXPECT_EQ(confinedPath(item, "video.mp4"), root / "video.mp4");
    // The file need not exist: "sub/new.mp4" is accepted although nothing created it.
    EXPECT_EQ(confinedPath(item, "sub/new.mp4"), root / "sub/new.mp4");
    EXPECT_EQ(confinedPath(item, "alias.mp4"), root / "video.mp4");
    EXPECT_EQ(confinedPath(item, "./video.mp4"), root / "video.mp4");
    // "sub/.." and "." stay inside but name the folder itself, which is refused as well.
    // "escape.mp4" looks harmless as text and is refused for where its link leads.
    for (const char* refused :
         {"", "/etc/passwd", "../outside.mp4", "sub/../../outside.mp4", "sub/..", "escape.mp4", "."}) {
        EXPECT_EQ(confinedPath(item, refused), std::nullopt) << refused;
    }

    // The members hold the paths as written; confinement happens when `entryFile` and
    // `previewFile` are asked.
    WEProject project;
    project.file = "../outside.mp4";
    project.preview = "video.mp4";
    EXPECT_EQ(project.entryFile(item), std::nullopt);
    EXPECT_EQ(project.previewFile(item), root / "video.mp4");
}

}  // namespace
}  // namespace vorlith
