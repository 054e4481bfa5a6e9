#include "platform/screenshots/GnomeShell.h"

#include "platform/Paths.h"

#include <QFile>

#include <libintl.h>

namespace pegwillow {

QString GnomeShell::localizedFolder(const QString& parent, const char* english) {
    // GNOME Shell names the folder with _("Screenshots") from its gettext domain.
    const QString translated = QString::fromUtf8(::dgettext("gnome-shell", english));
    const QString local = parent + '/' + translated;
    const QString plain = parent + '/' + QString::fromLatin1(english);
    if (translated != QLatin1String(english) && !Paths::isDirectory(local) && Paths::isDirectory(plain))
        return plain;
    return local;
}

// GLib's user folders, as GNOME Shell takes them: home when user-dirs.dirs names none.
std::optional<QString> GnomeShell::screenshotFolder() const {
    return Paths::standardized(
        localizedFolder(Paths::userDirsEntry("PICTURES").value_or(Paths::home()), "Screenshots"));
}

std::optional<QString> GnomeShell::recordingFolder() const {
    return Paths::standardized(
        localizedFolder(Paths::userDirsEntry("VIDEOS").value_or(Paths::home()), "Screencasts"));
}

// The user folders move when user-dirs.dirs changes.
QStringList GnomeShell::settingsFiles() const {
    return {Paths::configHome() + "/user-dirs.dirs"};
}

} // namespace pegwillow
