#include "platform/screenshots/KdeScreenshooter.h"

#include "platform/Paths.h"

namespace pegwillow {

KdeScreenshooter::KdeScreenshooter()
    : SettingsFileTool(QStringLiteral("spectacle"), QStringLiteral("Spectacle"),
                       {QStringLiteral("spectacle")}, QStringLiteral("spectaclerc"),
                       SettingsFile::Dialect::kconfig,
                       {{QStringLiteral("Save"), QStringLiteral("defaultSaveLocation")}}) {}

std::optional<QString> KdeScreenshooter::folderFrom(const QString& value) const {
    return folderFromUriOrPath(value);
}

// KConfig stores a QUrl as its readable text.
QString KdeScreenshooter::valueFor(const QString& folder) const {
    return prettyUri(folder);
}

QString KdeScreenshooter::defaultFolder() const {
    return Paths::pictures();
}

} // namespace pegwillow
