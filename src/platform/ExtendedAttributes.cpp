#include "platform/ExtendedAttributes.h"

#include <QFile>

#include <cerrno>
#include <sys/xattr.h>

namespace pegwillow::ExtendedAttributes {

QByteArray linuxName(const QString& name) {
    return "user." + name.toUtf8();
}

bool has(const QString& path, const QString& name) {
    return ::getxattr(QFile::encodeName(path).constData(), linuxName(name).constData(), nullptr, 0) >= 0;
}

std::optional<QByteArray> read(const QString& path, const QString& name, qsizetype maxBytes) {
    const QByteArray p = QFile::encodeName(path);
    const QByteArray n = linuxName(name);
    const ssize_t size = ::getxattr(p.constData(), n.constData(), nullptr, 0);
    if (size < 0 || size > maxBytes)
        return std::nullopt;
    QByteArray value(qsizetype(size), Qt::Uninitialized);
    const ssize_t got = ::getxattr(p.constData(), n.constData(), value.data(), size_t(size));
    // A value that changed size between the two calls is not trusted.
    if (got != size)
        return std::nullopt;
    return value;
}

bool copyUserAttributes(const QString& from, int toFd) {
    const QByteArray p = QFile::encodeName(from);
    const ssize_t listSize = ::listxattr(p.constData(), nullptr, 0);
    if (listSize <= 0) // none, or a file system without attributes
        return listSize == 0 || errno == ENOTSUP;
    QByteArray names(qsizetype(listSize), Qt::Uninitialized);
    const ssize_t got = ::listxattr(p.constData(), names.data(), size_t(listSize));
    if (got < 0)
        return false;
    bool ok = true;
    for (const QByteArray& name : names.left(got).split('\0')) {
        if (!name.startsWith("user."))
            continue;
        const ssize_t size = ::getxattr(p.constData(), name.constData(), nullptr, 0);
        if (size < 0) {
            ok = false;
            continue;
        }
        QByteArray value(qsizetype(size), Qt::Uninitialized);
        const ssize_t read = ::getxattr(p.constData(), name.constData(), value.data(), size_t(size));
        if (read != size || ::fsetxattr(toFd, name.constData(), value.constData(), size_t(size), 0) != 0)
            ok = false;
    }
    return ok;
}

} // namespace pegwillow::ExtendedAttributes
