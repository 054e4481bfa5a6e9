#include "platform/screenshots/XfceScreenshooter.h"

#include "platform/Paths.h"

namespace pegwillow {

XfceScreenshooter::XfceScreenshooter()
    : SettingsFileTool(QStringLiteral("xfce4-screenshooter"), QStringLiteral("Xfce Screenshooter"),
                       {QStringLiteral("xfce4-screenshooter")}, QStringLiteral("xfce4/xfce4-screenshooter"),
                       SettingsFile::Dialect::xfcerc, {{QString(), QStringLiteral("screenshot_dir")}}) {}

std::optional<QString> XfceScreenshooter::folderFrom(const QString& value) const {
    return folderFromUriOrPath(value);
}

// GIO's URI form, as the screenshooter writes it itself.
QString XfceScreenshooter::valueFor(const QString& folder) const {
    return encodedUri(folder);
}

// GLib's pictures folder: none without user-dirs.dirs, and then home.
QString XfceScreenshooter::defaultFolder() const {
    return Paths::userDirsEntry("PICTURES").value_or(Paths::home());
}

} // namespace pegwillow
