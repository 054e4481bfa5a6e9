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
} // namespace

QString home() {
    const QString h = fromEnv("HOME");
    return h.isEmpty() ? QDir::homePath() : standardized(h);
}

QString desktop() {
    return home() + "/Desktop";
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
    const QString p = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return p.isEmpty() ? home() + "/Pictures" : p;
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
