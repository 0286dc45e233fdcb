/*
 * Checks two things by example: how WEText turns a label into display text, and which rows and
 * stored values WEPropertiesEditorModel derives from a property and its value. Rules without state
 * run as tables of inputs and expected results through the static functions. The store and reset
 * rules need an editor with a memory, so EditorFixture feeds every stored value back into the
 * values the editor reads next. The interface language and the C locale belong to the whole
 * process, so a test that changes one has to put it back before it ends.
 */
#include "app/views/WEPropertiesEditorModel.h"

#include "app/views/WEText.h"
#include "platform/i18n/Localization.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace vorlith {

namespace {

// Sets the language for the length of a block. The end clears the setting and does not bring back
// an earlier one, so scopes must follow each other and not nest: an inner scope would take the
// outer one's language away.
struct LanguageScope {
    explicit LanguageScope(Language language) { Localization::setLanguage(language); }
    ~LanguageScope() { Localization::setLanguage(std::nullopt); }
};

// Takes its arguments by value and moves them in. WEProperty members not set here keep their
// defaults.
WEProperty makeProperty(std::string id, std::string text, WEProperty::Kind kind, WEValue defaultValue) {
    WEProperty property;
    property.id = std::move(id);
    property.text = std::move(text);
    property.kind = std::move(kind);
    property.defaultValue = std::move(defaultValue);
    return property;
}

// An editor over a project held here, recording what it stores.
struct EditorFixture {
    // Copied on each read by the editor, so a test may fill in the properties after the fixture
    // has been built.
    WEProject project;
    // Empty at first, which leaves each property at its declared default until something is
    // stored.
    std::map<std::string, WEValue> values;
    // Every call in order, repeats included, so a store that should not have happened shows as an
    // extra entry.
    std::vector<std::pair<std::string, WEValue>> stored;
    int resets = 0;
    // The callbacks hold `this`, so the fixture must stay where it was built; a copy's editor
    // would go on reading and writing the original.
    WEPropertiesEditorModel editor{WEPropertiesEditorModel::Source{
        .project = [this] { return std::optional(project); },
        .values = [this] { return values; },
        .store =
            [this](const std::string& key, const WEValue& value) {
                stored.emplace_back(key, value);
                // Writing back is what lets the next setter see the change. Without it a second
                // move to the same step would be compared with the default again and recorded
                // twice.
                values.insert_or_assign(key, value);
            },
        .reset =
            [this] {
                ++resets;
                // With no values left, the declared defaults are in force again.
                values.clear();
            },
    }};
};

TEST(WEText, TranslatesEveryKnownLabelKeyInBothLanguages) {
    // The Chinese text does double duty: it is the expected display in Chinese and the key handed
    // to tr() for the English one.
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"ui_browse_properties_scheme_color", "配色方案"},
        {"ui_browse_properties_alignment", "对齐方式"},
        {"ui_browse_properties_alignment_top", "顶部"},
        {"ui_browse_properties_alignment_bottom", "底部"},
        {"ui_browse_properties_alignment_left", "左侧"},
        {"ui_browse_properties_alignment_right", "右侧"},
        {"ui_browse_properties_alignment_center", "居中"},
        {"ui_browse_properties_alignment_top_left", "左上"},
        {"ui_browse_properties_alignment_top_right", "右上"},
        {"ui_browse_properties_alignment_bottom_left", "左下"},
        {"ui_browse_properties_alignment_bottom_right", "右下"},
        {"ui_browse_properties_background_color", "背景颜色"},
        {"ui_browse_properties_background_image", "背景图片"},
        {"ui_browse_properties_color", "颜色"},
        {"ui_browse_properties_brightness", "亮度"},
        {"ui_browse_properties_contrast", "对比度"},
        {"ui_browse_properties_saturation", "饱和度"},
        {"ui_browse_properties_opacity", "不透明度"},
        {"ui_browse_properties_size", "大小"},
        {"ui_browse_properties_scale", "缩放"},
        {"ui_browse_properties_speed", "速度"},
        {"ui_browse_properties_volume", "音量"},
        {"ui_browse_properties_audio", "音频"},
        {"ui_browse_properties_text", "文本"},
        {"ui_browse_properties_font", "字体"},
        {"ui_browse_properties_image", "图片"},
        {"ui_browse_properties_clock", "时钟"},
        {"ui_browse_properties_date", "日期"},
        {"ui_browse_properties_time", "时间"},
        {"ui_browse_properties_language", "语言"},
        {"ui_browse_properties_particles", "粒子"},
        {"ui_browse_properties_bloom", "泛光"},
        {"ui_browse_properties_blur", "模糊"},
        {"ui_browse_properties_camera_parallax", "视差"},
        {"ui_browse_properties_camera_shake", "镜头晃动"},
    };
    {
        LanguageScope chinese(Language::chinese);
        // The loop finds keys that are listed here but unknown to WEText; the size check finds the
        // reverse, so a key added there must be added here too.
        EXPECT_EQ(WEText::localized().size(), keys.size());
        for (const auto& [key, text] : keys) {
            SCOPED_TRACE(key);
            EXPECT_EQ(WEText::display(key, "fallback"), text);
            // Found regardless of case and of white space around it.
            std::string shouted;
            // Only ASCII letters are raised, by hand, so the result does not depend on the C
            // locale.
            for (char c : key) shouted += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            EXPECT_EQ(WEText::display(" \n" + shouted + "\t ", "fallback"), text);
        }
    }
    // Set only after the block above has closed: the Chinese scope's end clears the language and
    // would undo this one.
    LanguageScope english(Language::english);
    for (const auto& [key, text] : keys) {
        SCOPED_TRACE(key);
        const std::string shown = WEText::display(key, "fallback");
        EXPECT_EQ(shown, tr(text));
        // The comparison with tr() would also pass if both sides fell back to the Chinese text, so
        // the two must differ as well.
        EXPECT_NE(shown, text) << "no English text";
    }
    // One English text is spelled out, so that not every check goes through tr() on both sides.
    EXPECT_EQ(WEText::display("ui_browse_properties_camera_shake", ""), "Camera shake");
}

TEST(WEText, ReducesHtmlToPlainText) {
    LanguageScope chinese(Language::chinese);
    const struct {
        const char* label;
        const char* shown;
    } cases[] = {
        {"<b>Rain</b>&nbsp;&amp;&NBSP;Snow<BR/>", "Rain & Snow"},
        {"Line<br>two<br />three", "Line\ntwo\nthree"},
        {"<span style=\"color:red\">Red</span> &lt;hot&gt; &quot;x&quot; &#39;y&#39;", "Red <hot> \"x\" 'y'"},
        // The ampersand entity is decoded last and once: the rest stays text.
        {"a &amp;lt; b", "a &lt; b"},
        {"<i> </i>  <br>", "key"},
        {"", "key"},
        // Markup that is not a tag stays as text: the row shows it as plain text.
        {"1 < 2 & <3", "1 < 2 & <3"},
        // Line-break tags go first: the "<a" before one is no tag any more.
        {"<a<br>b", "<a\nb"},
        {"x<BR \t/>y<br/ >z", "x\nyz"},
    };
    // "key" is the fallback, expected where only white space is left once the tags are gone, as
    // with "<i> </i>  <br>". In the last case "<BR \t/>" counts as a line break, while "<br/ >"
    // does not and is dropped like any other tag, so "y" and "z" end up together.
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        EXPECT_EQ(WEText::display(entry.label, "key"), entry.shown);
    }
    // A label of a megabyte, with or without the end of its tag, is read in one pass.
    const std::string open = "<" + std::string(1 << 20, 'a');
    // Without a closing ">" the whole text is no tag and stays. With one, everything up to it is a
    // single tag and only "b" is left.
    EXPECT_EQ(WEText::plainText(open), open);
    EXPECT_EQ(WEText::plainText(open + ">b"), "b");
}

TEST(WEPropertiesEditorModel, QuantisesSliderPositions) {
    const struct {
        WEProperty::Slider slider;
        double position;
        double stored;
    } cases[] =
        {
            {{0, 1, 0.1}, 0.333, 0.3},   {{0, 1, 0}, 0.333, 0.333}, {{0, 1, 0}, 0.12345678, 0.123457},
            {{0, 1, 0.1}, 1.7, 1},       {{0, 1, 0.1}, -3, 0},      {{-1, 1, 0.5}, 0.26, 0.5},
            {{-1, 1, 0.5}, -0.75, -0.5},                       // the step half away from zero
            {{5, 25, 10}, 16, 15},       {{0, 10, 3}, 10, 9},  // the last whole step below the top
        };
    // Steps are counted from the minimum: for {5, 25, 10}, 16 lies 1.1 steps up, which rounds to 1
    // and gives 15. For {0, 10, 3}, 10 lies 3.33 steps up, so the result is 9 and the maximum
    // itself is not reached. A step of 0 means no snapping, only the rounding to six decimals.
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.position);
        EXPECT_DOUBLE_EQ(WEPropertiesEditorModel::quantise(entry.slider, entry.position), entry.stored);
    }
}

TEST(WEPropertiesEditorModel, ReadsSliderPositionsAndTextsTheSameInEveryLocale) {
    // GTK sets the C locale to the user's; a German one writes and reads "0,75".
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because the next setlocale() call may overwrite the text it returned.
    const std::string saved = old ? old : "C";
    // Where the German locale is not installed the call returns null and changes nothing; the
    // expectations below then run in the locale already in force.
    const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    EXPECT_DOUBLE_EQ(WEPropertiesEditorModel::sliderPosition(WEValue::string("0.75"), 0), 0.75);
    // A comma is no decimal point even in a German locale, so the text is not wholly a number and
    // the minimum, 0.1, is returned. White space at either end has the same effect in the next two
    // checks.
    EXPECT_DOUBLE_EQ(WEPropertiesEditorModel::sliderPosition(WEValue::string("0,75"), 0.1), 0.1);
    EXPECT_DOUBLE_EQ(WEPropertiesEditorModel::sliderPosition(WEValue::string(" 0.75"), 0.1), 0.1);
    EXPECT_DOUBLE_EQ(WEPropertiesEditorModel::sliderPosition(WEValue::string("0.75 "), 0.1), 0.1);
    EXPECT_DOUBLE_EQ(WEPropertiesEditorModel::sliderPosition(WEValue::string("+2"), 0.1), 2);
    EXPECT_DOUBLE_EQ(WEPropertiesEditorModel::sliderPosition(WEValue::string("1e2"), 0.1), 100);
    // Many number parsers accept "nan", but a slider has no place for it, so it must count as no
    // number.
    EXPECT_DOUBLE_EQ(WEPropertiesEditorModel::sliderPosition(WEValue::string("nan"), 0.1), 0.1);
    EXPECT_DOUBLE_EQ(WEPropertiesEditorModel::sliderPosition(WEValue::boolean(true), 0.1), 0.1);
    // A number is returned as it stands, even below the minimum of 0.1; clamping is left to row().
    EXPECT_DOUBLE_EQ(WEPropertiesEditorModel::sliderPosition(WEValue::number(-4), 0.1), -4);
    EXPECT_EQ(WEPropertiesEditorModel::sliderValueText(0.5), "0.5");
    EXPECT_EQ(WEPropertiesEditorModel::sliderValueText(12), "12");
    EXPECT_EQ(WEPropertiesEditorModel::sliderValueText(1234567), "1234567");
    EXPECT_EQ(WEPropertiesEditorModel::sliderValueText(0.12345), "0.123");
    // Rounds to zero at three decimals and must lose its sign too, or the row would read "-0".
    EXPECT_EQ(WEPropertiesEditorModel::sliderValueText(-0.0001), "0");
    EXPECT_EQ(WEPropertiesEditorModel::color(WEValue::string("0.25 1 0")), (WEColor{0.25, 1, 0}));
    EXPECT_EQ(WEPropertiesEditorModel::rgbText(WEColor{0.25, 1, 0}), "0.2500 1.0000 0.0000");
    // Reached even when a check above fails, since EXPECT macros do not leave the test; an ASSERT
    // could leave the German locale set for the tests that follow.
    if (german) std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(WEPropertiesEditorModel, ReadsAndWritesColourTexts) {
    const struct {
        WEValue value;
        WEColor color;
    } reads[] = {
        {WEValue::string("0.1 0.2 0.3"), {0.1, 0.2, 0.3}},
        {WEValue::string("  0.1   0.2  0.3 0.9"), {0.1, 0.2, 0.3}},
        {WEValue::string("0.1 x 0.2 0.3"), {0.1, 0.2, 0.3}},
        {WEValue::string("0.1 0.2"), {1, 1, 1}},
        {WEValue::string("0.1,0.2,0.3"), {1, 1, 1}},
        {WEValue::string("255 128 0"), {255, 128, 0}},
        {WEValue::number(1), {1, 1, 1}},
        {WEValue::boolean(false), {1, 1, 1}},
    };
    // The text is split at spaces, pieces that are no number are skipped, and the first three
    // numbers count. "0.1,0.2,0.3" is one piece and no number, so it gives white, as do two
    // numbers alone or a value that is no text. 255 is not scaled or clamped on reading.
    for (const auto& entry : reads) {
        SCOPED_TRACE(entry.value.text());
        EXPECT_EQ(WEPropertiesEditorModel::color(entry.value), entry.color);
    }
    const struct {
        WEColor color;
        const char* text;
    } writes[] = {
        {{0.25, 1, 0}, "0.2500 1.0000 0.0000"},
        {{1.5, -0.2, 0.33333}, "1.0000 0.0000 0.3333"},
        {{0.00005, 0.99995, 0.123456}, "0.0001 1.0000 0.1235"},
    };
    // Clamping comes before formatting, so -0.2 is written without a sign. Rounding to four
    // decimals takes 0.00005 up to 0.0001 and 0.99995 up to 1.0000.
    for (const auto& entry : writes) EXPECT_EQ(WEPropertiesEditorModel::rgbText(entry.color), entry.text);
}

TEST(WEPropertiesEditorModel, ShowsEachKindWithItsControl) {
    LanguageScope chinese(Language::chinese);
    using Control = WEPropertyRow::Control;
    using Option = WEProperty::Option;
    auto row = [](const WEProperty& property, const WEValue& value) {
        return WEPropertiesEditorModel::row(property, value);
    };

    auto slider =
        makeProperty("speed", "ui_browse_properties_speed", WEProperty::Slider{0, 1, 0.1}, WEValue::number(0));
    // 0.75 lies between two steps of 0.1 and is still shown as it is: a row does not snap a value,
    // only a change of the slider does.
    auto shown = row(slider, WEValue::string("0.75"));
    EXPECT_EQ(shown.control, Control::slider);
    EXPECT_EQ(shown.label, "速度");
    EXPECT_DOUBLE_EQ(shown.position, 0.75);
    EXPECT_EQ(shown.valueText, "0.75");
    // A boolean is no position, so both the handle and the text fall back to the minimum.
    shown = row(slider, WEValue::boolean(true));
    EXPECT_DOUBLE_EQ(shown.position, 0);
    EXPECT_EQ(shown.valueText, "0");
    // Out of range: the handle stops at 1, while the text still tells the real value.
    shown = row(slider, WEValue::number(3));
    EXPECT_DOUBLE_EQ(shown.position, 1);
    EXPECT_EQ(shown.valueText, "3");

    // An empty, a reversed and a NaN range cannot carry a slider. NaN needs its own case because
    // every ordered comparison with it is false, so a check for maximum <= minimum alone would let
    // it through. The empty label also shows the fallback to the property's id.
    for (const auto& flat : {WEProperty::Slider{5, 5, 1}, WEProperty::Slider{5, 1, 1},
                             WEProperty::Slider{std::numeric_limits<double>::quiet_NaN(), 1, 1}}) {
        shown = row(makeProperty("flat", "", flat, WEValue::number(5)), WEValue::number(5));
        EXPECT_EQ(shown.control, Control::readOnly);
        EXPECT_EQ(shown.label, "flat");
        EXPECT_EQ(shown.text, "5");
        EXPECT_EQ(shown.tooltip, "暂不支持调整这一项");
    }
    shown = row(makeProperty("file", "Picture", WEProperty::Unsupported{"file"}, WEValue::string("a.png")),
                WEValue::string("a.png"));
    EXPECT_EQ(shown.control, Control::readOnly);
    EXPECT_EQ(shown.text, "a.png");

    // The second option's label has no text once its tags are removed, so its entry shows the
    // option's value, "2".
    auto combo =
        makeProperty("align", "ui_browse_properties_alignment",
                     WEProperty::Combo{{Option{"ui_browse_properties_alignment_left", WEValue::number(1)},
                                        Option{"<b></b>", WEValue::number(2)}, Option{"Top", WEValue::string("t")}}},
                     WEValue::number(1));
    shown = row(combo, WEValue::number(1));
    EXPECT_EQ(shown.entries, (std::vector<WEPropertyRow::ComboEntry>{{0, "左侧"}, {1, "2"}, {2, "Top"}}));
    EXPECT_EQ(shown.selectedTag, 0);
    // No option holds the text "2", so the match is made with the number 2 by its text.
    EXPECT_EQ(row(combo, WEValue::string("2")).selectedTag, 1);
    // A value that no option has gets an entry of its own, put first and selected, so the combo
    // does not pretend that another option is in force.
    shown = row(combo, WEValue::string("9"));
    EXPECT_EQ(shown.entries.front(), (WEPropertyRow::ComboEntry{-1, "9"}));
    EXPECT_EQ(shown.selectedTag, -1);

    const struct {
        WEValue value;
        bool on;
    } switches[] = {{WEValue::number(2), true},      {WEValue::number(0), false},  {WEValue::boolean(true), true},
                    {WEValue::string("true"), true}, {WEValue::string("1"), true}, {WEValue::string("TRUE"), false},
                    {WEValue::string("yes"), false}};
    auto toggle = makeProperty("on", "On", WEProperty::Bool{}, WEValue::boolean(false));
    // Any number but zero is on. Of the texts, only "true" and "1" are, with case taken into
    // account.
    for (const auto& entry : switches) EXPECT_EQ(row(toggle, entry.value).isOn, entry.on) << entry.value.text();

    shown = row(makeProperty("name", "Name", WEProperty::TextInput{}, WEValue::string("")), WEValue::number(0.25));
    EXPECT_EQ(shown.control, Control::textInput);
    EXPECT_EQ(shown.text, "0.25");
    EXPECT_EQ(
        row(makeProperty("h", "<h1>Look</h1>", WEProperty::Label{}, WEValue::string("")), WEValue::string("")).label,
        "Look");
}

TEST(WEPropertiesEditorModel, StoresOnlyChangesAndReloadsAfterReset) {
    EditorFixture fixture;
    auto slider = makeProperty("speed", "Speed", WEProperty::Slider{0, 1, 0.1}, WEValue::number(0.5));
    auto combo =
        makeProperty("mode", "Mode", WEProperty::Combo{{{"A", WEValue::string("a")}, {"B", WEValue::string("b")}}},
                     WEValue::string("a"));
    auto colour = makeProperty("tint", "Tint", WEProperty::Color{}, WEValue::string("1 1 1"));
    auto toggle = makeProperty("on", "On", WEProperty::Bool{}, WEValue::boolean(true));
    auto text = makeProperty("name", "Name", WEProperty::TextInput{}, WEValue::string("x"));
    // The text property comes last because the check after the reset reads rows().back().
    fixture.project.properties = {slider, combo, colour, toggle, text};

    fixture.editor.moveSlider(slider, 0.52);  // lands on the stored default step
    fixture.editor.moveSlider(slider, 0.333);
    fixture.editor.moveSlider(slider, 0.31);  // the same step again
    // Neither -1, the tag of a value without an option, nor 7, past the two options, names
    // something to store.
    fixture.editor.chooseComboEntry(combo, -1);
    fixture.editor.chooseComboEntry(combo, 7);
    fixture.editor.chooseComboEntry(combo, 1);
    fixture.editor.chooseColor(colour, WEColor{1, 1, 1});  // "1 1 1" is no "1.0000 1.0000 1.0000"
    // The text stored by the call above is now the current value, so this one changes nothing.
    fixture.editor.chooseColor(colour, WEColor{1, 1, 1});
    fixture.editor.flipSwitch(toggle, true);
    fixture.editor.flipSwitch(toggle, false);
    fixture.editor.commitText(text, "x");
    fixture.editor.commitText(text, "y");
    fixture.editor.commitText(text, "y");
    // Thirteen calls leave five stores, one per property, in the order they were made.
    const std::vector<std::pair<std::string, WEValue>> expected = {
        {"speed", WEValue::number(0.3)},
        {"mode", WEValue::string("b")},
        {"tint", WEValue::string("1.0000 1.0000 1.0000")},
        {"on", WEValue::boolean(false)},
        {"name", WEValue::string("y")},
    };
    EXPECT_EQ(fixture.stored, expected);

    EXPECT_EQ(fixture.editor.resetCount(), 0);
    fixture.editor.reset();
    EXPECT_EQ(fixture.resets, 1);
    EXPECT_EQ(fixture.editor.resetCount(), 1);
    // The stored "y" went with the reset, so the row shows the default again.
    EXPECT_EQ(fixture.editor.rows().back().text, "x");
}

// Without a project the editor must give no rows and find no property, and reading must not store
// anything.
TEST(WEPropertiesEditorModel, ItemWithoutProjectHasNoRows) {
    WEPropertiesEditorModel editor{WEPropertiesEditorModel::Source{
        .project = [] { return std::optional<WEProject>(); },
        .values = [] { return std::map<std::string, WEValue>{}; },
        .store = [](const std::string&, const WEValue&) { FAIL(); },
        .reset = [] {},
    }};
    EXPECT_TRUE(editor.rows().empty());
    EXPECT_FALSE(editor.property("any"));
}

}  // namespace

}  // namespace vorlith
