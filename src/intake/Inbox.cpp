#include "intake/Inbox.h"

#include "platform/Defaults.h"
#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <array>
#include <cerrno>
#include <optional>
#include <utility>

#include <sys/stat.h>

namespace pegwillow::Inbox {

namespace {

const QString recordingSaved = QStringLiteral("recordingSaved");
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

// One system preference; an undefined value removes the key. Every call is written to disk on its own, so
// whatever happens next, each key already written stays written.
void set(PreferencesDomain& domain, const QString& key, const QJsonValue& value) {
    if (value.isUndefined() || value.isNull())
        domain.remove(key);
    else
        domain.set(key, value);
}

QJsonObject loadSaved() {
    return Defaults::standard().dictionary(savedSettingsKey).value_or(QJsonObject());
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

} // namespace

QString folder() {
    return Paths::inbox();
}

int createFolder(const QString& path) {
    if (Paths::isDirectory(path))
        return 0;
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) == 0)
        return 0;
    if (errno == EEXIST)
        return Paths::isDirectory(path) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    const QString parent = QFileInfo(path).path();
    if (parent == path)
        return ENOENT;
    if (const int error = createFolder(parent))
        return error;
    if (::mkdir(native.constData(), 0700) == 0 || (errno == EEXIST && Paths::isDirectory(path)))
        return 0;
    return errno;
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
    Defaults::standard().set(savedSettingsKey, saved);

    const QString path = Paths::standardized(folder());
    const QString file = QStringLiteral("file");
    set(domain, locationKey, path);
    set(domain, screenshotLocationKey, path);
    set(domain, recordingLocationKey, path);
    set(domain, targetKey, file);
    set(domain, screenshotTargetKey, file);
    set(domain, recordingTargetKey, file);
    set(domain, thumbnailKey, false);
}

void restore() {
    PreferencesDomain domain(Inbox::domain);
    // Pointed elsewhere since (by the user or another program): theirs wins, and the saved copy stays.
    if (!isApplied(domain))
        return;
    const QJsonObject saved = loadSaved();
    // Entries are written back as they were saved, whatever their type.
    for (const auto& [key, entry] : restoreOrder)
        set(domain, key, saved.value(entry));
    Defaults::standard().remove(savedSettingsKey);
}

} // namespace pegwillow::Inbox
