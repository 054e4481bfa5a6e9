#include "platform/GnomeCustomShortcut.h"

#include "platform/HotKeyService.h"
#include "platform/Log.h"

// GLib's headers use `signals` as a field name, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
// g_settings_backend_get_default tells whether values persist.
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#pragma pop_macro("signals")

#include <algorithm>
#include <memory>
#include <vector>

namespace pegwillow::GnomeCustomShortcut {

namespace {

constexpr const char* listSchema = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* entrySchema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* listKey = "custom-keybindings";
constexpr const char* ourPath = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/pegwillow/";

struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Settings = std::unique_ptr<GSettings, GObjectDeleter>;

// GLib aborts the process on an unknown schema or key, so both schemas and their keys are looked up
// first. `path` only for the relocatable one.
Settings open(const char* id, const char* path, std::initializer_list<const char*> keys) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
    if (!schema)
        return nullptr;
    bool complete = true;
    for (const char* key : keys)
        complete = complete && g_settings_schema_has_key(schema, key);
    Settings settings;
    if (complete)
        settings.reset(g_settings_new_full(schema, nullptr, path));
    g_settings_schema_unref(schema);
    return settings;
}

Settings openList() {
    return open(listSchema, nullptr, {listKey});
}

Settings openEntry(const char* path) {
    return open(entrySchema, path, {"name", "command", "binding"});
}

std::vector<QString> paths(GSettings* list) {
    std::vector<QString> out;
    gchar** values = g_settings_get_strv(list, listKey);
    for (gchar** value = values; value && *value; ++value)
        out.push_back(QString::fromUtf8(*value));
    g_strfreev(values);
    return out;
}

QString stringOf(GSettings* settings, const char* key) {
    gchar* text = g_settings_get_string(settings, key);
    const QString value = QString::fromUtf8(text);
    g_free(text);
    return value;
}

} // namespace

bool available() {
    if (!openList() || !openEntry(ourPath))
        return false;
    // Values in GLib's memory (or null) backend reach no other process: GNOME would never see them.
    GSettingsBackend* backend = g_settings_backend_get_default();
    const QByteArray type = G_OBJECT_TYPE_NAME(backend);
    g_object_unref(backend);
    return type != "GMemorySettingsBackend" && type != "GNullSettingsBackend";
}

bool exists(const QString& command) {
    const Settings list = openList();
    if (!list)
        return false;
    for (const QString& path : paths(list.get())) {
        if (path == QLatin1String(ourPath))
            return true;
        if (const Settings entry = openEntry(path.toUtf8().constData());
            entry && stringOf(entry.get(), "command").trimmed() == command)
            return true;
    }
    return false;
}

bool add(const QString& name, const QString& command, const QString& binding) {
    const Settings list = openList();
    const Settings entry = openEntry(ourPath);
    if (!list || !entry || !g_settings_is_writable(list.get(), listKey)) {
        Log::notice(QStringLiteral("GNOME's keyboard settings cannot be written here"));
        return false;
    }
    bool written = g_settings_set_string(entry.get(), "name", name.toUtf8().constData()) &&
                   g_settings_set_string(entry.get(), "command", command.toUtf8().constData()) &&
                   g_settings_set_string(entry.get(), "binding", binding.toUtf8().constData());
    std::vector<QString> all = paths(list.get());
    if (written && std::find(all.begin(), all.end(), QLatin1String(ourPath)) == all.end()) {
        all.emplace_back(QLatin1String(ourPath));
        std::vector<QByteArray> bytes;
        for (const QString& path : all)
            bytes.push_back(path.toUtf8());
        std::vector<const gchar*> values;
        for (const QByteArray& b : bytes)
            values.push_back(b.constData());
        values.push_back(nullptr);
        written = g_settings_set_strv(list.get(), listKey, values.data());
    }
    g_settings_sync();
    if (!written)
        Log::error(QStringLiteral("GNOME's keyboard settings did not take the shortcut"));
    return written && exists(command);
}

QString bindingFor(int keyCode, std::uint32_t carbonModifiers) {
    const QString key = KeyCodes::textNameFor(keyCode);
    if (key.isEmpty())
        return {};
    QString binding;
    if (carbonModifiers & HotKeyService::controlMask)
        binding += QStringLiteral("<Primary>");
    if (carbonModifiers & HotKeyService::optionMask)
        binding += QStringLiteral("<Alt>");
    if (carbonModifiers & HotKeyService::shiftMask)
        binding += QStringLiteral("<Shift>");
    if (carbonModifiers & HotKeyService::commandMask)
        binding += QStringLiteral("<Super>");
    return binding + key;
}

} // namespace pegwillow::GnomeCustomShortcut
