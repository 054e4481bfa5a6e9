#include "platform/screenshots/GnomeScreenshot.h"

#include "platform/Log.h"
#include "platform/Paths.h"

#include <QStandardPaths>
#include <QUrl>

// GLib's headers use `signals` as a field name, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
// g_settings_backend_get_default tells whether values persist.
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#pragma pop_macro("signals")

#include <memory>

namespace pegwillow {

namespace {

constexpr const char* schemaId = "org.gnome.gnome-screenshot";
constexpr const char* folderKey = "auto-save-directory";

struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Settings = std::unique_ptr<GSettings, GObjectDeleter>;

// The settings when the schema is installed and has the key; nothing otherwise (GLib aborts the process on
// an unknown schema or key).
Settings open() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaId, TRUE);
    if (!schema)
        return nullptr;
    Settings settings;
    if (g_settings_schema_has_key(schema, folderKey)) {
        GSettingsSchemaKey* key = g_settings_schema_get_key(schema, folderKey);
        if (g_variant_type_equal(g_settings_schema_key_get_value_type(key), G_VARIANT_TYPE_STRING))
            settings.reset(g_settings_new_full(schema, nullptr, nullptr));
        g_settings_schema_key_unref(key);
    }
    g_settings_schema_unref(schema);
    return settings;
}

// Values in GLib's memory (or null) backend reach no other process: gnome-screenshot would never see them.
bool persists() {
    GSettingsBackend* backend = g_settings_backend_get_default();
    const QByteArray type = G_OBJECT_TYPE_NAME(backend);
    g_object_unref(backend);
    return type != "GMemorySettingsBackend" && type != "GNullSettingsBackend";
}

QString takeString(gchar* text) {
    QString out = QString::fromUtf8(text);
    g_free(text);
    return out;
}

} // namespace

bool GnomeScreenshot::isInstalled() const {
    return !QStandardPaths::findExecutable(QStringLiteral("gnome-screenshot")).isEmpty() && open();
}

std::optional<QString> GnomeScreenshot::screenshotFolder() const {
    const Settings settings = open();
    if (!settings)
        return Paths::userDirsEntry("PICTURES").value_or(Paths::home());
    const QString value = takeString(g_settings_get_string(settings.get(), folderKey));
    // gnome-screenshot takes a URI or an absolute path; anything else falls back to Pictures.
    if (value.startsWith('/'))
        return Paths::standardized(value);
    const QUrl url(value);
    if (url.isLocalFile() && url.toLocalFile().startsWith('/'))
        return Paths::standardized(url.toLocalFile());
    // GLib's pictures folder: none without user-dirs.dirs, and then home.
    return Paths::userDirsEntry("PICTURES").value_or(Paths::home());
}

QStringList GnomeScreenshot::settingsFiles() const {
    return {Paths::configHome() + "/dconf/user", Paths::configHome() + "/glib-2.0/settings/keyfile"};
}

std::optional<QJsonObject> GnomeScreenshot::saveSettings() const {
    const Settings settings = open();
    if (!settings)
        return std::nullopt;
    if (!persists()) {
        Log::notice(
            QStringLiteral("GSettings keeps no values here (no dconf); gnome-screenshot left as it is"));
        return std::nullopt;
    }
    if (!g_settings_is_writable(settings.get(), folderKey)) {
        Log::notice(QStringLiteral("The gnome-screenshot folder setting is locked; left as it is"));
        return std::nullopt;
    }
    QJsonObject out;
    // A key at its default has no user value: restore then resets it rather than fixing today's default.
    if (GVariant* user = g_settings_get_user_value(settings.get(), folderKey)) {
        if (g_variant_is_of_type(user, G_VARIANT_TYPE_STRING))
            out.insert(QString::fromLatin1(folderKey),
                       QString::fromUtf8(g_variant_get_string(user, nullptr)));
        g_variant_unref(user);
    }
    return out;
}

bool GnomeScreenshot::writeSaveSettings(const QJsonObject& settings) const {
    const Settings target = open();
    if (!target)
        return false;
    const QJsonValue value = settings.value(QString::fromLatin1(folderKey));
    bool written = true;
    if (value.isString())
        written = g_settings_set_string(target.get(), folderKey, value.toString().toUtf8().constData());
    else
        g_settings_reset(target.get(), folderKey);
    g_settings_sync();
    // A backend that could not store it (dconf without its service) drops the change after the sync.
    if (written && value.isString())
        written = takeString(g_settings_get_string(target.get(), folderKey)) == value.toString();
    if (!written)
        Log::error(QStringLiteral("Could not change the gnome-screenshot folder setting"));
    return written;
}

QJsonObject GnomeScreenshot::saveSettingsFor(const QString& folder) const {
    return {{QString::fromLatin1(folderKey), QString::fromLatin1(QUrl::fromLocalFile(folder).toEncoded())}};
}

} // namespace pegwillow
