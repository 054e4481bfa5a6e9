#include "platform/screenshots/Flameshot.h"

#include "platform/Paths.h"

namespace pegwillow {

Flameshot::Flameshot()
    : SettingsFileTool(QStringLiteral("flameshot"), QStringLiteral("Flameshot"),
                       {QStringLiteral("flameshot")}, QStringLiteral("flameshot/flameshot.ini"),
                       SettingsFile::Dialect::qsettings,
                       {{QStringLiteral("General"), QStringLiteral("savePath")},
                        {QStringLiteral("General"), QStringLiteral("savePathFixed")}}) {}

std::optional<QString> Flameshot::folderFrom(const QString& value) const {
    return folderFromUriOrPath(value);
}

QString Flameshot::valueFor(const QString& folder) const {
    return folder;
}

// Without it Flameshot asks for a name in a file dialog that merely opens in savePath.
QJsonObject Flameshot::companionValues() const {
    return {{QStringLiteral("General/savePathFixed"), QStringLiteral("true")}};
}

QString Flameshot::defaultFolder() const {
    return Paths::pictures();
}

} // namespace pegwillow
