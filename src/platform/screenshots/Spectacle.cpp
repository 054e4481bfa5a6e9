#include "platform/screenshots/Spectacle.h"

#include "platform/Paths.h"

namespace pegwillow {

Spectacle::Spectacle()
    : SettingsFileTool(QStringLiteral("spectacle"), QStringLiteral("Spectacle"),
                       {QStringLiteral("spectacle")}, QStringLiteral("spectaclerc"),
                       SettingsFile::Dialect::kconfig,
                       {{QStringLiteral("Save"), QStringLiteral("defaultSaveLocation")}}) {}

std::optional<QString> Spectacle::folderFrom(const QString& value) const {
    return folderFromUriOrPath(value);
}

// KConfig stores a QUrl as its readable text.
QString Spectacle::valueFor(const QString& folder) const {
    return prettyUri(folder);
}

QString Spectacle::defaultFolder() const {
    return Paths::pictures();
}

} // namespace pegwillow
