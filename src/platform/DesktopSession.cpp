#include "platform/DesktopSession.h"

#include <QStringList>
#include <QtGlobal>

namespace pegwillow::DesktopSession {

Desktop fromCurrentDesktop(const QString& value) {
    for (const QString& name : value.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString n = name.trimmed().toLower();
        if (n == QLatin1String("gnome") || n == QLatin1String("gnome-classic") ||
            n == QLatin1String("unity") || n == QLatin1String("budgie"))
            return Desktop::gnome;
        if (n == QLatin1String("kde"))
            return Desktop::kde;
        if (n == QLatin1String("xfce"))
            return Desktop::xfce;
        if (n == QLatin1String("x-cinnamon") || n == QLatin1String("cinnamon"))
            return Desktop::cinnamon;
        if (n == QLatin1String("mate"))
            return Desktop::mate;
    }
    return Desktop::other;
}

Desktop current() {
    return fromCurrentDesktop(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
}

bool terminalOwnsControlAltT(Desktop desktop) {
    return desktop != Desktop::other;
}

bool isWayland() {
    const QString type = qEnvironmentVariable("XDG_SESSION_TYPE");
    if (!type.isEmpty())
        return type == QLatin1String("wayland");
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace pegwillow::DesktopSession
