#include "platform/screenshots/SettingsFileTool.h"

#include "platform/Log.h"
#include "platform/Paths.h"

#include <QMutex>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

namespace pegwillow {

namespace {

QString describe(SettingsFile::State state) {
    switch (state) {
    case SettingsFile::State::ok:
        return QStringLiteral("read-only");
    case SettingsFile::State::missing:
        return QStringLiteral("missing");
    case SettingsFile::State::unreadable:
        return QStringLiteral("unreadable");
    case SettingsFile::State::malformed:
        return QStringLiteral("malformed");
    case SettingsFile::State::symbolicLink:
        return QStringLiteral("a symbolic link");
    case SettingsFile::State::notRegular:
        return QStringLiteral("not a regular file");
    }
    return {};
}

// The folders are read again at every change of any settings file: one line per file and state, not one
// per read.
void noteOnce(const QString& path, const QString& what) {
    static QMutex mutex;
    static QSet<QString> said;
    const QMutexLocker lock(&mutex);
    if (said.contains(path + '\n' + what))
        return;
    said.insert(path + '\n' + what);
    Log::notice(QStringLiteral("Screenshot tool settings %1 are %2; left as they are").arg(path, what));
}

} // namespace

SettingsFileTool::SettingsFileTool(QString id, QString name, QStringList executables, QString relativePath,
                                   SettingsFile::Dialect dialect, QList<Key> keys)
    : id_(std::move(id))
    , name_(std::move(name))
    , executables_(std::move(executables))
    , relativePath_(std::move(relativePath))
    , dialect_(dialect)
    , keys_(std::move(keys)) {}

QString SettingsFileTool::path() const {
    return Paths::configHome() + '/' + relativePath_;
}

bool SettingsFileTool::isInstalled() const {
    return std::any_of(executables_.begin(), executables_.end(),
                       [](const QString& e) { return !QStandardPaths::findExecutable(e).isEmpty(); });
}

std::optional<QString> SettingsFileTool::screenshotFolder() const {
    const Key& key = keys_.front();
    const SettingsFile::Entry entry = file().read(key.group, key.key);
    if (entry.state != SettingsFile::State::ok && entry.state != SettingsFile::State::missing)
        noteOnce(path(), describe(entry.state));
    // A link is read through, as the tool reads it; it is only never written.
    const bool readable =
        entry.state == SettingsFile::State::ok || entry.state == SettingsFile::State::symbolicLink;
    if (readable && entry.value)
        if (const std::optional<QString> folder = folderFrom(*entry.value))
            return Paths::standardized(*folder);
    return Paths::standardized(defaultFolder());
}

std::optional<QJsonObject> SettingsFileTool::saveSettings() const {
    const SettingsFile settings = file();
    QJsonObject out;
    for (const Key& key : keys_) {
        const SettingsFile::Entry entry = settings.read(key.group, key.key);
        if (entry.state != SettingsFile::State::ok || !entry.writable) {
            noteOnce(path(), describe(entry.state));
            return std::nullopt;
        }
        if (entry.value)
            out.insert(key.entry(), *entry.value);
    }
    return out;
}

bool SettingsFileTool::writeSaveSettings(const QJsonObject& settings) const {
    const SettingsFile target = file();
    bool written = true;
    // The folder key last, so that a tool never saves into the new folder with the old companions.
    for (auto key = keys_.rbegin(); key != keys_.rend(); ++key) {
        const QJsonValue value = settings.value(key->entry());
        written = target.write(key->group, key->key,
                               value.isString() ? std::optional<QString>(value.toString()) : std::nullopt) &&
                  written;
    }
    return written;
}

QJsonObject SettingsFileTool::saveSettingsFor(const QString& folder) const {
    QJsonObject out = companionValues();
    out.insert(keys_.front().entry(), valueFor(folder));
    return out;
}

std::optional<QString> SettingsFileTool::folderFromUriOrPath(const QString& value) {
    const QString trimmed = value.trimmed();
    if (trimmed.startsWith('/'))
        return trimmed;
    const QUrl url(trimmed, QUrl::TolerantMode);
    if (!url.isValid() || !url.isLocalFile())
        return std::nullopt;
    const QString local = url.toLocalFile();
    if (!local.startsWith('/'))
        return std::nullopt;
    return local;
}

QString SettingsFileTool::prettyUri(const QString& folder) {
    return QUrl::fromLocalFile(folder).toString();
}

QString SettingsFileTool::encodedUri(const QString& folder) {
    return QString::fromLatin1(QUrl::fromLocalFile(folder).toEncoded());
}

} // namespace pegwillow
