/*
 * Checks that a desktop picture can be set, read and put back through GSettings, using real
 * schemas over a store in memory. Two settings objects share each store: the backend's, and one
 * through which the test plays the user and inspects the raw keys. The round trips begin with
 * values that have no portable form, replace them, then set what was read before and compare the
 * texts. Other cases cover refused input, a schema that isn't there, and the mapping of portable
 * placements and colours.
 */
#include "platform/desktop/GSettingsDesktopImageBackend.h"

#include "platform/desktop/DesktopImagePlacement.h"

#include "testing/GnomeSchemas.h"
#include "testing/TemporaryFolder.h"

#include <gio/gio.h>
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>
#include <gtest/gtest.h>

namespace vorlith::platform {
namespace {

// GNOME's schema over a settings store in memory, so the session's settings are never
// touched: the one the machine has installed, else one of ours with the keys the backend uses.
class GnomeBackendFixture : public ::testing::Test {
protected:
    // The backend is given the same schema directory as the test's own settings object, or none
    // when the installed schema was found, so both look at one schema and one store.
    void SetUp() override {
        memory_ = g_memory_settings_backend_new();
        std::optional<std::filesystem::path> schemaDirectory;
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        // The default source is borrowed; this reference balances the unref further down, which
        // also serves a source made from our own directory.
        if (source) g_settings_schema_source_ref(source);
        GSettingsSchema* schema =
            source ? g_settings_schema_source_lookup(source, GSettingsDesktopImageBackend::schemaID, TRUE) : nullptr;
        // A machine without the schema gets a compiled one in the temporary folder. The source
        // held so far is released first, as the variable is about to be reused.
        if (!schema) {
            schemaDirectory = folder.path() / "schemas";
            ASSERT_TRUE(::vorlith::testing::compileGnomeSchemas(*schemaDirectory,
                                                                {::vorlith::testing::GnomeSchema::background}));
            if (source) g_settings_schema_source_unref(source);
            source = g_settings_schema_source_new_from_directory(schemaDirectory->c_str(), nullptr, FALSE, nullptr);
            ASSERT_NE(source, nullptr);
            schema = g_settings_schema_source_lookup(source, GSettingsDesktopImageBackend::schemaID, FALSE);
        }
        g_settings_schema_source_unref(source);
        ASSERT_NE(schema, nullptr);
        settings_ = g_settings_new_full(schema, memory_, nullptr);
        g_settings_schema_unref(schema);
        // Display 9 plays the unplugged one; any other number exists.
        backend = GSettingsDesktopImageBackend::open({.schemaDirectory = schemaDirectory,
                                                      .settingsBackend = memory_,
                                                      .hasScreen = [](std::uint32_t number) { return number != 9; }});
        ASSERT_TRUE(backend);
    }
    // GoogleTest runs this even when an assertion stopped SetUp halfway, so the settings object
    // may still be null.
    void TearDown() override {
        backend.reset();
        if (settings_) g_object_unref(settings_);
        g_object_unref(memory_);
    }
    // Reads the raw key past the backend. GLib hands over the string, so it is copied and freed.
    std::string text(const char* key) const {
        gchar* value = g_settings_get_string(settings_, key);
        std::string result(value);
        g_free(value);
        return result;
    }
    void setText(const char* key, const char* value) { g_settings_set_string(settings_, key, value); }

    ::vorlith::testing::TemporaryFolder folder;
    std::unique_ptr<GSettingsDesktopImageBackend> backend;
    const DesktopDisplay display{"A", 1, "HDMI-1"};

private:
    GSettingsBackend* memory_ = nullptr;
    GSettings* settings_ = nullptr;
};

// The space in the folder name has to become %20 in the key and a space again when read. The
// options name no dark picture, so the dark key takes the same URI as the light one.
TEST_F(GnomeBackendFixture, SetsAndReadsBackThePicture) {
    const auto picture = folder.write("my pictures/still.jpg", "x");
    backend->setDesktopImageURL(picture, display, options(DesktopImagePlacement::zoom));
    EXPECT_EQ(backend->desktopImageURL(display), picture);
    EXPECT_EQ(text("picture-uri"), "file://" + folder.path().string() + "/my%20pictures/still.jpg");
    EXPECT_EQ(text("picture-uri-dark"), text("picture-uri"));
    EXPECT_EQ(text("picture-options"), "zoom");

    struct Case {
        DesktopImageOptions options;
        const char* gnome;
    };
    const Case cases[] = {
        {options(DesktopImagePlacement::scaled), "scaled"},
        {options(DesktopImagePlacement::stretched), "stretched"},
        {options(DesktopImagePlacement::centered), "centered"},
        {{}, "zoom"},
    };
    // The empty options come right after "centered", so the expected "zoom" has to have been
    // written as the default and can't be left over from an earlier round.
    for (const auto& item : cases) {
        backend->setDesktopImageURL(picture, display, item.options);
        EXPECT_EQ(text("picture-options"), item.gnome);
    }
}

// The starting values are ones that the portable options can't express in full: a "spanned"
// placement and a dark picture of its own. They come back just because the raw texts travel along
// in the options.
TEST_F(GnomeBackendFixture, GivesTheUsersOwnSettingsBackExactly) {
    const auto own = folder.write("own.png", "x");
    const auto still = folder.write("still.jpg", "x");
    // No such file is created: the dark picture is carried as text and isn't looked up on disk.
    const auto dark = "file://" + folder.path().string() + "/dark.png";
    setText("picture-uri", ("file://" + own.string()).c_str());
    setText("picture-uri-dark", dark.c_str());
    setText("picture-options", "spanned");
    setText("primary-color", "#123456");

    // Both reads have to come before the next picture is set, as the store keeps no earlier
    // values.
    const auto original = backend->desktopImageURL(display);
    const auto originalOptions = backend->desktopImageOptions(display);
    ASSERT_EQ(original, own);
    EXPECT_EQ(fillColorOption(originalOptions), colorFromText("#123456"));

    // Portable options alone, with no raw texts: scaling 3 with clipping allowed comes out as
    // "zoom", and a default colour as black. The user's dark picture is overwritten here too, so
    // restoring it below is a real test.
    backend->setDesktopImageURL(still, display,
                                {{desktopImageScalingKey, std::uint64_t{3}},
                                 {desktopImageAllowClippingKey, true},
                                 {desktopImageFillColorKey, DesktopColor{}}});
    EXPECT_EQ(text("picture-options"), "zoom");
    EXPECT_EQ(text("primary-color"), "#000000");

    backend->setDesktopImageURL(*original, display, originalOptions);
    EXPECT_EQ(text("picture-uri"), "file://" + own.string());
    EXPECT_EQ(text("picture-uri-dark"), dark);
    EXPECT_EQ(text("picture-options"), "spanned");
    EXPECT_EQ(text("primary-color"), "#123456");
}

TEST_F(GnomeBackendFixture, RefusesWhatTheDesktopCannotShow) {
    const auto picture = folder.write("still.jpg", "x");
    // A well-formed URI that names no local file, so there is no path to give.
    setText("picture-uri", "https://example.invalid/a.jpg");
    EXPECT_FALSE(backend->desktopImageURL(display)) << "not a picture file";

    // Number 9 is refused by the screen check: reads come back empty, while setting throws.
    const DesktopDisplay unplugged{"Z", 9, "DP-9"};
    EXPECT_FALSE(backend->desktopImageURL(unplugged));
    EXPECT_TRUE(backend->desktopImageOptions(unplugged).empty());
    EXPECT_THROW(backend->setDesktopImageURL(picture, unplugged, {}), DisplayNotFound);
    EXPECT_THROW(backend->setDesktopImageURL(folder / "missing.jpg", display, {}), DesktopImageError);
    // "sideways" is not in the key's range. The picture key has already accepted its new value by
    // then, so the check below shows that the held changes were reverted as a whole.
    EXPECT_THROW(backend->setDesktopImageURL(
                     picture, display, {{GSettingsDesktopImageBackend::pictureOptionsKey, std::string("sideways")}}),
                 DesktopImageError);
    EXPECT_EQ(text("picture-uri"), "https://example.invalid/a.jpg") << "a refused picture changes nothing";
}

// Cinnamon and MATE keep their picture in schemas of their own (installed by the project's
// dependencies), over a settings store in memory.
TEST(GSettingsDesktopImageBackendTest, CinnamonAndMateTakeThePictureAndGiveTheirOwnBack) {
    // Plain function pointers suffice, since the lambdas below capture nothing.
    struct Case {
        GSettingsDesktopImageBackend::Desktop desktop;
        // How the desktop's key names a file at `path`.
        std::string (*named)(const std::filesystem::path& path);
    };
    const Case cases[] = {
        {GSettingsDesktopImageBackend::cinnamon,
         [](const std::filesystem::path& path) { return "file://" + path.string(); }},
        {GSettingsDesktopImageBackend::mate, [](const std::filesystem::path& path) { return path.string(); }},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.desktop.schemaID);
        ::vorlith::testing::TemporaryFolder folder;
        const DesktopDisplay display{"A", 1, "HDMI-1"};
        // A fresh store for each desktop, so nothing carries over from the round before.
        GSettingsBackend* memory = g_memory_settings_backend_new();
        // No screen check is passed, so the display is accepted whatever its number.
        auto backend = GSettingsDesktopImageBackend::open({.desktop = item.desktop, .settingsBackend = memory});
        ASSERT_TRUE(backend) << "the desktop's schema is installed (scripts/install-deps)";
        // GLib ends the process if this schema is missing, which is why the assertion on the
        // backend comes first.
        GSettings* settings = g_settings_new_with_backend(item.desktop.schemaID, memory);
        auto text = [&](const char* key) {
            gchar* value = g_settings_get_string(settings, key);
            std::string result(value);
            g_free(value);
            return result;
        };
        const auto own = folder.write("own.png", "x");
        const auto still = folder.write("still.jpg", "x");
        g_settings_set_string(settings, item.desktop.pictureKey, item.named(own).c_str());
        g_settings_set_string(settings, "picture-options", "spanned");
        g_settings_set_string(settings, "primary-color", "#123456");

        const auto original = backend->desktopImageURL(display);
        const auto originalOptions = backend->desktopImageOptions(display);
        ASSERT_EQ(original, own);
        EXPECT_EQ(fillColorOption(originalOptions), colorFromText("#123456"));
        // The raw placement has to sit under "cinnamon." or "mate." instead. Under GNOME's prefix
        // it would be taken for GNOME's own value when set there.
        EXPECT_FALSE(originalOptions.contains(GSettingsDesktopImageBackend::pictureOptionsKey))
            << "GNOME's keys are GNOME's alone";

        // These options hold no raw text, so the portable placement decides.
        backend->setDesktopImageURL(still, display, options(DesktopImagePlacement::scaled));
        EXPECT_EQ(text(item.desktop.pictureKey), item.named(still));
        EXPECT_EQ(text("picture-options"), "scaled");
        EXPECT_EQ(backend->desktopImageURL(display), still);

        // Now the raw "spanned" and "#123456" in the options win.
        backend->setDesktopImageURL(*original, display, originalOptions);
        EXPECT_EQ(text(item.desktop.pictureKey), item.named(own));
        EXPECT_EQ(text("picture-options"), "spanned");
        EXPECT_EQ(text("primary-color"), "#123456");

        // A value that names no file (MATE's schema default is written with "${prefix}").
        g_settings_set_string(settings, item.desktop.pictureKey, "${prefix}/share/backgrounds/a.png");
        // For MATE the text is not an absolute path, and for Cinnamon it is not a URI, so both
        // forms give nothing.
        EXPECT_FALSE(backend->desktopImageURL(display));
        backend.reset();
        g_object_unref(settings);
        g_object_unref(memory);
    }
}

TEST(GSettingsDesktopImageBackendTest, MissingSchemaIsUnavailable) {
    ::vorlith::testing::TemporaryFolder empty;
    // A directory without compiled schemas yields no schema source, just like the missing
    // directory below, so both calls end before any lookup.
    EXPECT_EQ(GSettingsDesktopImageBackend::open({.schemaDirectory = empty.path()}), nullptr);
    EXPECT_EQ(GSettingsDesktopImageBackend::open({.schemaDirectory = empty / "missing"}), nullptr);
}

// Each placement has to survive the way into portable options and back.
TEST(DesktopImagePlacementTest, MapsPortableOptionsAndColours) {
    for (auto placed : {DesktopImagePlacement::zoom, DesktopImagePlacement::scaled, DesktopImagePlacement::stretched,
                        DesktopImagePlacement::centered})
        EXPECT_EQ(placement(options(placed)), placed);
    // A scaling of 0 counts as a number even when held as a double.
    EXPECT_EQ(placement({{desktopImageScalingKey, 0.0}}), DesktopImagePlacement::scaled);
    // The text "3" is not a number, so the default placement applies.
    EXPECT_EQ(placement({{desktopImageScalingKey, std::string("3")}}), DesktopImagePlacement::zoom);
    // Half intensity is 127.5 of 255 and rounds up to 128, which is 80 in hex.
    EXPECT_EQ(colorText({1, 0.5, 0, 1}), "#ff8000");
    EXPECT_EQ(colorFromText("#fff"), (DesktopColor{1, 1, 1, 1}));
    // In turn: empty, no "#", too few digits, letters beyond f, five digits, and a sign that fills
    // the six places but is no digit.
    for (const char* bad : {"", "fff", "#ff", "#gggggg", "#12345", "#-12345"}) EXPECT_FALSE(colorFromText(bad)) << bad;
}

}  // namespace
}  // namespace vorlith::platform
