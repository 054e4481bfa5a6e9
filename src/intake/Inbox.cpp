#include "intake/Inbox.h"

#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"
#include "platform/screenshots/ScreenshotTools.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace pegwillow::Inbox {

namespace {

const QString recordingSaved = QStringLiteral("recordingSaved");
// The desktop tools' own save-folder keys from before, by tool: {"flameshot": {"General/savePath": …}}.
const QString toolsEntry = QStringLiteral("tools");
const QString targetSaved = QStringLiteral("targetSaved");

// Each system key and the entry of the saved dictionary that remembers it, in the order restore writes them.
const std::array<std::pair<QString, QString>, 7> restoreOrder{{
    {locationKey, QStringLiteral("location")},
    {screenshotLocationKey, QStringLiteral("locationScreenshot")},
    {recordingLocationKey, QStringLiteral("locationRecording")},
    {targetKey, QStringLiteral("target")},
    {screenshotTargetKey, QStringLiteral("targetScreenshot")},
    {recordingTargetKey, QStringLiteral("targetRecording")},
    {thumbnailKey, QStringLiteral("thumbnail")},
}};

const QString& entryFor(const QString& key) {
    for (const auto& [k, entry] : restoreOrder)
        if (k == key)
            return entry;
    Q_UNREACHABLE();
}

// A preference as a Boolean the way property lists bridge: true/false, or a number that is exactly 0 or 1
// (the screenshot tool writes either).
std::optional<bool> asBoolean(const QJsonValue& value) {
    if (value.isBool())
        return value.toBool();
    if (value.isDouble() && (value.toDouble() == 0 || value.toDouble() == 1))
        return value.toDouble() == 1;
    return std::nullopt;
}

void captureString(PreferencesDomain& domain, const QString& key, QJsonObject& saved) {
    if (const std::optional<QString> value = domain.string(key))
        saved.insert(entryFor(key), *value);
}

// One system preference; no value removes the key. Every call is written to disk on its own, so whatever
// happens next, each key already written stays written. False when it could not be written.
bool set(PreferencesDomain& domain, const QString& key, const std::optional<QJsonValue>& value) {
    return value ? domain.set(key, *value) : domain.remove(key);
}

// A second copy of the saved dictionary in a file of its own. A settings file that cannot be read (a typo
// made by hand) reads as empty and is replaced at the next write; what inbox mode must put back must not
// go with it.
QString savedCopyPath() {
    return Paths::configHome() + QStringLiteral("/Pegwillow/") + savedSettingsKey + QStringLiteral(".json");
}

QJsonObject loadSaved() {
    if (std::optional<QJsonObject> saved = Defaults::standard().dictionary(savedSettingsKey))
        return *saved;
    return JsonStore(savedCopyPath()).dictionary(savedSettingsKey).value_or(QJsonObject());
}

bool storeSaved(const QJsonObject& saved) {
    const bool copied = JsonStore(savedCopyPath()).set(savedSettingsKey, saved);
    const bool stored = Defaults::standard().set(savedSettingsKey, saved);
    return copied && stored;
}

bool forgetSaved() {
    // The copy first: a copy that outlived the setting would be taken for settings still to be put back.
    const QString copy = savedCopyPath();
    if (::unlink(QFile::encodeName(copy).constData()) != 0 && errno != ENOENT) {
        const int error = errno;
        Log::error(
            QStringLiteral("Cannot remove %1: %2").arg(copy, QString::fromLocal8Bit(std::strerror(error))));
        return false;
    }
    return Defaults::standard().remove(savedSettingsKey);
}

bool isApplied(PreferencesDomain& domain) {
    const std::optional<QString> location = domain.string(locationKey);
    if (!location)
        return false;
    const QString path = Paths::expandTilde(*location);
    // Only an absolute path names a folder; the comparison is of standardized paths, so "~", "." and ".."
    // and a trailing slash do not matter.
    if (!path.startsWith('/'))
        return false;
    return Paths::standardized(path) == Paths::standardized(folder());
}

bool savesIntoInbox(const ScreenshotTool& tool) {
    const std::optional<QString> folder = tool.screenshotFolder();
    return folder && *folder == Paths::standardized(Inbox::folder());
}

} // namespace

QString folder() {
    return Paths::inbox();
}

int createFolder(const QString& path) {
    return SafeFile::createFolder(path, 0700);
}

bool isApplied() {
    PreferencesDomain domain(Inbox::domain);
    return isApplied(domain);
}

void apply() {
    // The watcher opens the folder the system saves into; a failure here only means it falls back.
    createFolder(folder());

    PreferencesDomain domain(Inbox::domain);
    QJsonObject saved = loadSaved();
    // Each tool is its own system: what it was set to before is kept, or recorded now, by its own state.
    QJsonObject tools = saved.value(toolsEntry).toObject();
    std::vector<const ScreenshotTool*> redirected;
    for (const ScreenshotTool* tool : ScreenshotTools::installed()) {
        const std::optional<QJsonObject> current = tool->saveSettings();
        if (!current)
            continue; // not configurable, or its settings are not ours to rewrite now
        if (!savesIntoInbox(*tool))
            tools.insert(tool->id(), *current);
        else if (!tools.contains(tool->id()))
            continue; // pointed at the inbox by someone else: there is nothing to put back
        redirected.push_back(tool);
    }
    if (!isApplied(domain)) {
        // Applied already (after a crash) keeps what was remembered from before, never the program's own.
        saved = QJsonObject();
        captureString(domain, locationKey, saved);
        captureString(domain, screenshotLocationKey, saved);
        if (const std::optional<bool> thumbnail = asBoolean(domain.value(thumbnailKey)))
            saved.insert(entryFor(thumbnailKey), *thumbnail);
    }
    if (!saved.contains(recordingSaved)) {
        captureString(domain, recordingLocationKey, saved);
        saved.insert(recordingSaved, true);
    }
    if (!saved.contains(targetSaved)) {
        captureString(domain, targetKey, saved);
        captureString(domain, screenshotTargetKey, saved);
        captureString(domain, recordingTargetKey, saved);
        saved.insert(targetSaved, true);
    }
    if (tools.isEmpty())
        saved.remove(toolsEntry);
    else
        saved.insert(toolsEntry, tools);
    // Stored before anything is changed, so a crash from here on still finds what to put back; what cannot be
    // stored is not taken over.
    if (!storeSaved(saved)) {
        Log::error(QStringLiteral(
            "Inbox mode leaves the screenshot settings alone: what they are now cannot be stored"));
        return;
    }

    const QString path = Paths::standardized(folder());
    const QString file = QStringLiteral("file");
    set(domain, locationKey, path);
    set(domain, screenshotLocationKey, path);
    set(domain, recordingLocationKey, path);
    set(domain, targetKey, file);
    set(domain, screenshotTargetKey, file);
    set(domain, recordingTargetKey, file);
    set(domain, thumbnailKey, false);

    for (const ScreenshotTool* tool : redirected) {
        if (tool->writeSaveSettings(tool->saveSettingsFor(path)))
            Log::notice(QStringLiteral("%1 now saves into the inbox").arg(tool->name()));
        else
            Log::error(QStringLiteral("Could not point %1 at the inbox").arg(tool->name()));
    }
}

void restore() {
    QJsonObject saved = loadSaved();
    // A tool pointed elsewhere since (by the user) keeps theirs, and its record stays until the next apply
    // records afresh; one that cannot be written now keeps its record for the next quit.
    const QJsonObject tools = saved.value(toolsEntry).toObject();
    QJsonObject remaining;
    for (auto it = tools.begin(); it != tools.end(); ++it) {
        const ScreenshotTool* tool = ScreenshotTools::find(it.key());
        const bool restored = tool && savesIntoInbox(*tool) && tool->saveSettings() &&
                              tool->writeSaveSettings(it.value().toObject());
        if (restored)
            Log::notice(QStringLiteral("%1 saves where it did before inbox mode").arg(tool->name()));
        else
            remaining.insert(it.key(), it.value());
    }

    PreferencesDomain domain(Inbox::domain);
    // Pointed elsewhere since (by the user or another program): theirs wins, and the saved copy stays.
    bool written = false;
    if (isApplied(domain)) {
        // Entries are written back as they were saved, whatever their type.
        written = true;
        for (const auto& [key, entry] : restoreOrder)
            written =
                set(domain, key, saved.contains(entry) ? std::optional(saved.value(entry)) : std::nullopt) &&
                written;
        // Kept for the next quit, which writes them again while the system still saves into the inbox.
        if (!written)
            Log::error(
                QStringLiteral("The screenshot settings from before inbox mode could not all be put back"));
    }
    if (written) {
        if (remaining.isEmpty()) {
            forgetSaved();
            return;
        }
        saved = QJsonObject{{toolsEntry, remaining}};
    } else if (remaining == tools) {
        return;
    } else if (remaining.isEmpty()) {
        saved.remove(toolsEntry);
    } else {
        saved.insert(toolsEntry, remaining);
    }
    storeSaved(saved);
}

} // namespace pegwillow::Inbox
