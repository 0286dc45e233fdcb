/*
 * Keeps a desktop's one background picture in GSettings. Opening looks up the schema and its keys
 * first, because GLib ends the process over a missing one; later reads and writes rely on that
 * check. Reading turns the picture key into a path and the other keys into options, as portable
 * values where one matches and as raw text under the desktop's prefix. Writing prefers the raw
 * text over the portable value, so options that were read can be set again without loss. The
 * writes collect on the settings object and are then applied or reverted together.
 */
#include "platform/desktop/GSettingsDesktopImageBackend.h"

#include "platform/desktop/DesktopImagePlacement.h"

#include <gio/gio.h>

#include <system_error>

namespace vorlith::platform {

namespace {

struct GFreeText {
    void operator()(gchar* text) const { g_free(text); }
};
using OwnedText = std::unique_ptr<gchar, GFreeText>;

// The key must be in the schema and hold a string, which open() has checked for the keys read
// here.
std::string readText(GSettings* settings, const char* key) {
    OwnedText value(g_settings_get_string(settings, key));
    return value ? std::string(value.get()) : std::string();
}

using PictureName = GSettingsDesktopImageBackend::PictureName;

std::optional<std::filesystem::path> fileNamed(const std::string& name, PictureName form) {
    if (name.empty()) return std::nullopt;
    if (form == PictureName::path) {
        // MATE's own default is written with an unexpanded "${prefix}": not a file.
        std::filesystem::path file(name);
        if (!file.is_absolute()) return std::nullopt;
        return file;
    }
    OwnedText path(g_filename_from_uri(name.c_str(), nullptr, nullptr));
    if (!path) return std::nullopt;
    return std::filesystem::path(path.get());
}

std::string nameOfFile(const std::filesystem::path& file, PictureName form) {
    if (form == PictureName::path) return file.string();
    // GLib escapes the path, a space becoming %20, and returns null for a relative path, which
    // ends in the exception below.
    OwnedText uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
    if (!uri) throw DesktopImageError("not a file path the desktop can take: " + file.string());
    return uri.get();
}

// The placements all three desktops name alike.
const char* placementNameOf(DesktopImagePlacement placement) {
    switch (placement) {
        case DesktopImagePlacement::zoom: return "zoom";
        case DesktopImagePlacement::scaled: return "scaled";
        case DesktopImagePlacement::stretched: return "stretched";
        case DesktopImagePlacement::centered: return "centered";
    }
    // Reached just by a value outside the enumeration.
    return "zoom";
}

std::optional<DesktopImagePlacement> placementNamed(std::string_view name) {
    if (name == "zoom") return DesktopImagePlacement::zoom;
    if (name == "scaled") return DesktopImagePlacement::scaled;
    if (name == "stretched") return DesktopImagePlacement::stretched;
    if (name == "centered") return DesktopImagePlacement::centered;
    return std::nullopt;  // "wallpaper" (tiled), "spanned", "none": only the desktop's text says it
}

// Sets a text key after checking it against the schema: GSettings answers a value outside
// a key's range with a critical warning, which test runs and strict sessions make fatal.
bool setChecked(GSettings* settings, const char* key, const std::string& value) {
    GSettingsSchema* schema = nullptr;
    // Reading the property hands over a reference, so the schema has to be released below.
    g_object_get(settings, "settings-schema", &schema, nullptr);
    if (!schema) return false;
    GSettingsSchemaKey* schemaKey = g_settings_schema_get_key(schema, key);
    // A new variant is floating. Sinking it makes this function an owner, so it survives both the
    // range check and the write until the unref.
    GVariant* variant = g_variant_ref_sink(g_variant_new_string(value.c_str()));
    const bool fits = g_settings_schema_key_range_check(schemaKey, variant);
    g_settings_schema_key_unref(schemaKey);
    g_settings_schema_unref(schema);
    // A value outside the key's range is never passed on. The write itself still returns false
    // when the key is locked against changes.
    const bool written = fits && g_settings_set_value(settings, key, variant);
    g_variant_unref(variant);
    return written;
}

}  // namespace

std::unique_ptr<GSettingsDesktopImageBackend> GSettingsDesktopImageBackend::open(Setup setup) {
    GSettingsSchemaSource* source = nullptr;
    if (setup.schemaDirectory) {
        source = g_settings_schema_source_new_from_directory(setup.schemaDirectory->c_str(), nullptr, FALSE, nullptr);
        if (!source) return nullptr;
    } else {
        source = g_settings_schema_source_get_default();
        if (!source) return nullptr;
        // The default source is borrowed. Taking a reference lets the one unref below serve both
        // branches.
        g_settings_schema_source_ref(source);
    }
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, setup.desktop.schemaID, TRUE);
    g_settings_schema_source_unref(source);
    if (!schema) return nullptr;
    // These keys are read or written without further checks, so a schema that lacks one counts as
    // unavailable.
    for (const char* key : {setup.desktop.pictureKey, "picture-options", "primary-color"}) {
        if (!g_settings_schema_has_key(schema, key)) {
            g_settings_schema_unref(schema);
            return nullptr;
        }
    }
    // This key is optional: without it the dark picture is neither read nor written.
    const bool hasDark = g_settings_schema_has_key(schema, "picture-uri-dark");
    GSettings* settings = g_settings_new_full(schema, setup.settingsBackend, nullptr);
    g_settings_schema_unref(schema);
    if (!settings) return nullptr;
    return std::unique_ptr<GSettingsDesktopImageBackend>(
        new GSettingsDesktopImageBackend(setup.desktop, settings, hasDark, std::move(setup.hasScreen)));
}

GSettingsDesktopImageBackend::GSettingsDesktopImageBackend(Desktop desktop, GSettings* settings, bool hasDarkPicture,
                                                           ScreenCheck hasScreen)
    : desktop_(desktop), settings_(settings), hasDarkPicture_(hasDarkPicture), hasScreen_(std::move(hasScreen)) {}

// Releases the reference that open() handed to the constructor.
GSettingsDesktopImageBackend::~GSettingsDesktopImageBackend() { g_object_unref(settings_); }

// Without a check function any display is accepted.
bool GSettingsDesktopImageBackend::screenExists(const DesktopDisplay& display) const {
    return !hasScreen_ || hasScreen_(display.displayID);
}

std::string GSettingsDesktopImageBackend::optionKey(const char* settingsKey) const {
    return std::string(desktop_.optionPrefix) + settingsKey;
}

// The display decides just whether there is an answer; the picture is the same for each.
std::optional<std::filesystem::path> GSettingsDesktopImageBackend::desktopImageURL(const DesktopDisplay& display) {
    if (!screenExists(display)) return std::nullopt;
    return fileNamed(readText(settings_, desktop_.pictureKey), desktop_.pictureName);
}

DesktopImageOptions GSettingsDesktopImageBackend::desktopImageOptions(const DesktopDisplay& display) {
    if (!screenExists(display)) return {};
    const std::string placementName = readText(settings_, "picture-options");
    DesktopImageOptions result;
    // This replaces the whole map, so it has to come before the raw texts are added. "spanned" has
    // no portable placement and survives as raw text alone.
    if (auto known = placementNamed(placementName)) result = options(*known);
    result[optionKey("picture-options")] = placementName;
    const std::string color = readText(settings_, "primary-color");
    result[optionKey("primary-color")] = color;
    if (auto fill = colorFromText(color)) result[desktopImageFillColorKey] = *fill;
    if (hasDarkPicture_) result[optionKey("picture-uri-dark")] = readText(settings_, "picture-uri-dark");
    return result;
}

void GSettingsDesktopImageBackend::setDesktopImageURL(const std::filesystem::path& url, const DesktopDisplay& display,
                                                      const DesktopImageOptions& given) {
    if (!screenExists(display)) throw DisplayNotFound();
    std::error_code error;
    // With the error code, a path that can't be examined counts as no file instead of throwing a
    // filesystem error.
    if (!std::filesystem::is_regular_file(url, error)) throw DesktopImageError("no picture file at " + url.string());
    const std::string name = nameOfFile(url, desktop_.pictureName);
    // The desktop's own text wins: "spanned" under this desktop's prefix is written as it is, and
    // the portable placement is consulted when that text is absent.
    const std::string placementName =
        textOption(given, optionKey("picture-options")).value_or(placementNameOf(placement(given)));
    // With neither a raw nor a portable colour this stays empty, and the desktop's present colour
    // is left alone.
    std::optional<std::string> color = textOption(given, optionKey("primary-color"));
    if (!color) {
        if (auto fill = fillColorOption(given)) color = colorText(*fill);
    }

    // One change for the desktop to apply, not a picture shown first with the old layout.
    g_settings_delay(settings_);
    bool written = setChecked(settings_, desktop_.pictureKey, name);
    if (hasDarkPicture_) {
        // A dark-style desktop shows the same picture unless the user had one of their own.
        const std::string dark = textOption(given, optionKey("picture-uri-dark")).value_or(name);
        // One refused key makes the result false for good, whatever the later keys return.
        written = setChecked(settings_, "picture-uri-dark", dark) && written;
    }
    written = setChecked(settings_, "picture-options", placementName) && written;
    if (color) written = setChecked(settings_, "primary-color", *color) && written;
    if (!written) {
        // Drops the values held back since the delay, including keys that were accepted before the
        // refused one.
        g_settings_revert(settings_);
        throw DesktopImageError("the desktop background settings refused " + url.string());
    }
    g_settings_apply(settings_);
    // GSettings writes asynchronously; this waits until the pending ones are done.
    g_settings_sync();
}

}  // namespace vorlith::platform
