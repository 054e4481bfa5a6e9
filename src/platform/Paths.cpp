#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>

namespace pegwillow::Paths {

namespace {
QString fromEnv(const char* name) {
    const QByteArray v = qgetenv(name);
    return v.isEmpty() ? QString() : QString::fromLocal8Bit(v);
}
// Qt reads user-dirs.dirs ($XDG_CONFIG_HOME) at every call, so a renamed folder is followed at once.
QString userFolder(QStandardPaths::StandardLocation location, const QString& fallback) {
    const QString p = QStandardPaths::writableLocation(location);
    if (p.isEmpty())
        return fallback.isEmpty() ? QString() : home() + fallback;
    return standardized(p);
}

} // namespace

QString home() {
    const QString h = fromEnv("HOME");
    return h.isEmpty() ? QDir::homePath() : standardized(h);
}

QString desktop() {
    return userFolder(QStandardPaths::DesktopLocation, "/Desktop");
}

QString configHome() {
    const QString c = fromEnv("XDG_CONFIG_HOME");
    return c.startsWith('/') ? standardized(c) : home() + "/.config";
}

QString applicationSupport() {
    const QString d = fromEnv("XDG_DATA_HOME");
    return d.startsWith('/') ? standardized(d) : home() + "/.local/share";
}

QString pictures() {
    return userFolder(QStandardPaths::PicturesLocation, "/Pictures");
}

QString videos() {
    return userFolder(QStandardPaths::MoviesLocation, "/Videos");
}

std::optional<QString> userDirsEntry(const QString& name) {
    QFile file(configHome() + "/user-dirs.dirs");
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Lines are XDG_<NAME>_DIR="$HOME/<path>" or an absolute path, as xdg-user-dirs writes them.
    const QByteArray key = "XDG_" + name.toLatin1() + "_DIR=";
    std::optional<QString> found;
    for (QByteArray line : file.readAll().split('\n')) {
        line = line.trimmed();
        if (!line.startsWith(key))
            continue;
        QByteArray value = line.mid(key.size());
        if (value.size() < 2 || !value.startsWith('"') || !value.endsWith('"'))
            continue;
        value = value.mid(1, value.size() - 2);
        QString path = QFile::decodeName(value).replace(QLatin1String("\\\""), QLatin1String("\""));
        if (path.startsWith(QLatin1String("$HOME")))
            path = home() + path.mid(5);
        if (path.startsWith('/'))
            found = standardized(path);
    }
    return found;
}

QStringList sharedFolders() {
    QStringList folders{home()};
    for (const auto location : {QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation,
                                QStandardPaths::DownloadLocation, QStandardPaths::MusicLocation,
                                QStandardPaths::PicturesLocation, QStandardPaths::MoviesLocation}) {
        const QString folder = userFolder(location, QString());
        if (!folder.isEmpty() && !folders.contains(folder))
            folders << folder;
    }
    return folders;
}

bool isSharedFolder(const QString& path) {
    return sharedFolders().contains(standardized(path));
}

QString inbox() {
    return applicationSupport() + "/Pegwillow/Screenshots";
}

QString standardized(const QString& path) {
    if (path.isEmpty())
        return path;
    QString clean = QDir::cleanPath(path);
    // cleanPath keeps a leading "/.." which names the root.
    while (clean.startsWith("/../"))
        clean.remove(0, 3);
    if (clean == "/..")
        clean = "/";
    return clean;
}

QString canonicalLocation(const QString& url) {
    const QString path =
        standardized(QDir::isAbsolutePath(url) ? url : QDir::current().absoluteFilePath(url));
    const int slash = path.lastIndexOf('/');
    const QString parent = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    const QString name = path.mid(slash + 1);
    QString resolved = QFileInfo(parent).canonicalFilePath();
    if (resolved.isEmpty())
        resolved = parent;
    return standardized(resolved + "/" + name);
}

QString expandTilde(const QString& path) {
    if (path == "~")
        return home();
    if (path.startsWith("~/"))
        return home() + path.mid(1);
    return path;
}

bool isDirectory(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const QString& path) {
    struct stat st {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace pegwillow::Paths
