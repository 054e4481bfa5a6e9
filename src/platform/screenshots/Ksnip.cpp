#include "platform/screenshots/Ksnip.h"

#include "platform/Paths.h"

namespace pegwillow {

Ksnip::Ksnip()
    : SettingsFileTool(QStringLiteral("ksnip"), QStringLiteral("ksnip"), {QStringLiteral("ksnip")},
                       QStringLiteral("ksnip/ksnip.conf"), SettingsFile::Dialect::qsettings,
                       {{QStringLiteral("Application"), QStringLiteral("SaveDirectory")}}) {}

std::optional<QString> Ksnip::folderFrom(const QString& value) const {
    return folderFromUriOrPath(value);
}

QString Ksnip::valueFor(const QString& folder) const {
    return folder;
}

QString Ksnip::defaultFolder() const {
    return Paths::home();
}

} // namespace pegwillow
