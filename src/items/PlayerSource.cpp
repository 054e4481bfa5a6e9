#include "items/PlayerSource.h"

#include <QFile>

namespace pegwillow {

PlayerSource::PlayerSource() = default;
PlayerSource::~PlayerSource() = default;

QUrl PlayerSource::open(const QString& path) {
    close();
    bool ascii = true;
    for (const QChar c : path)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii)
        return QUrl::fromLocalFile(path);
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        return {};
    const QUrl url = QUrl::fromLocalFile(QStringLiteral("/proc/self/fd/%1").arg(file->handle()));
    held_ = std::move(file);
    return url;
}

void PlayerSource::close() {
    held_.reset();
}

} // namespace pegwillow
