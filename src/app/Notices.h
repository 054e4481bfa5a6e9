#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <functional>

namespace pegwillow {

// Things the user is told once, in a window that does not block: the stored shortcut taken by another
// program, and no tray to hold the program's icon.
namespace Notices {

// Once per combination: the settings remember the last one told ("shortcutInUseTold").
void shortcutInUse(const QString& display, const QString& inUseText);
// At the first-run welcome when the desktop has no tray: how the line is reached without the icon.
void noTray(const QString& shortcutDisplay);

// Once ever ("gnomeShortcutOffered"), never done without asking: whether GNOME should run the line's
// toggle on `display` itself. `add` does it; false when GNOME's settings did not take it, which is said.
void offerGnomeShortcut(const QString& display, std::function<bool()> add);

// The window while it is open, for tests.
QMessageBox* shown();

} // namespace Notices

} // namespace pegwillow
