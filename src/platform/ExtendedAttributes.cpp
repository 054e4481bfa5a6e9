#include "platform/ExtendedAttributes.h"

#include <QFile>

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

} // namespace pegwillow::ExtendedAttributes
