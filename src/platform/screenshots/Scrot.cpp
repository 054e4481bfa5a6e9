#include "platform/screenshots/Scrot.h"

#include "platform/Paths.h"

#include <QStandardPaths>

namespace pegwillow {

bool Scrot::isInstalled() const {
    return !QStandardPaths::findExecutable(QStringLiteral("scrot")).isEmpty();
}

std::optional<QString> Scrot::screenshotFolder() const {
    return Paths::home();
}

} // namespace pegwillow
