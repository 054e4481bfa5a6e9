#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>

namespace pegwillow {

// Things the user is told once, in a window that does not block: the stored shortcut taken by another
// program, and no tray to hold the program's icon.
namespace Notices {

// Once per combination: the settings remember the last one told ("shortcutInUseTold").
void shortcutInUse(const QString& display, const QString& inUseText);
// At the first-run welcome when the desktop has no tray: how the line is reached without the icon.
void noTray(const QString& shortcutDisplay);

// The window while it is open, for tests.
QMessageBox* shown();

} // namespace Notices

} // namespace pegwillow
