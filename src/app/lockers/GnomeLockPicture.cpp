/*
 * Reads, writes and watches one GSettings key. open checks that schema and key exist before
 * building the object, which then owns the GSettings reference until its destructor. A value from
 * read can be handed back to write to restore it, nullopt meaning that the user has set none.
 */
#include "app/lockers/GnomeLockPicture.h"

#include <gio/gio.h>

#include <stdexcept>

namespace vorlith {

namespace {

// watch spells this key out again in its signal name, so the two must change together.
constexpr const char* kPictureKey = "picture-uri";

}  // namespace

std::unique_ptr<GnomeLockPicture> GnomeLockPicture::open(Setup setup) {
    GSettingsSchemaSource* source = nullptr;
    if (setup.schemaDirectory) {
        source = g_settings_schema_source_new_from_directory(setup.schemaDirectory->c_str(), nullptr, FALSE, nullptr);
    } else {
        source = g_settings_schema_source_get_default();
        // The default source is borrowed; taking a reference lets the one unref below serve both
        // branches.
        if (source) g_settings_schema_source_ref(source);
    }
    if (!source) return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaID, TRUE);
    g_settings_schema_source_unref(source);
    if (!schema) return nullptr;
    // GLib ends the process when asked for a key the schema lacks, so this is settled before read
    // or write can run.
    if (!g_settings_schema_has_key(schema, kPictureKey)) {
        g_settings_schema_unref(schema);
        return nullptr;
    }
    GSettings* settings = g_settings_new_full(schema, setup.settingsBackend, nullptr);
    g_settings_schema_unref(schema);
    if (!settings) return nullptr;
    return std::unique_ptr<GnomeLockPicture>(new GnomeLockPicture(settings));
}

GnomeLockPicture::~GnomeLockPicture() {
    // Something else may still hold the settings object, whose handler would then call into a
    // destroyed picture.
    g_signal_handlers_disconnect_by_data(settings_, this);
    g_object_unref(settings_);
}

void GnomeLockPicture::watch(std::function<void()> changed) {
    changed_ = std::move(changed);
    g_signal_connect(settings_, "changed::picture-uri", G_CALLBACK(+[](GSettings*, gchar*, gpointer self) {
                         auto* picture = static_cast<GnomeLockPicture*>(self);
                         if (picture->changed_) picture->changed_();
                     }),
                     this);
    // GSettings tells of changes only to a key read since the handler was connected.
    (void)read();
}

std::optional<std::string> GnomeLockPicture::read() {
    // The person's own value only: the schema's default is GNOME's, not theirs to get back.
    GVariant* value = g_settings_get_user_value(settings_, kPictureKey);
    if (!value) return std::nullopt;
    std::optional<std::string> uri;
    // The string belongs to the variant, so it is copied before the unref. A value of another type
    // reads as nullopt.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) uri = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return uri;
}

void GnomeLockPicture::write(const std::optional<std::string>& uri) {
    if (!uri) {
        g_settings_reset(settings_, kPictureKey);
    } else if (!g_settings_set_string(settings_, kPictureKey, uri->c_str())) {
        throw std::runtime_error("GNOME's lock-screen settings refused the picture " + *uri);
    }
    // GSettings stores changes asynchronously; this waits, so a process ending right afterwards
    // doesn't lose the write.
    g_settings_sync();
}

}  // namespace vorlith
