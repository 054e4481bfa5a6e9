#pragma once

#include <QString>

namespace pegwillow {

// Starting the program at login: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/pegwillow.desktop.
namespace LoginItem {

QString path();
// The entry exists and the desktop has not switched it off (Hidden=true, X-GNOME-Autostart-enabled=false).
bool isEnabled();
// Writes the entry, atomically, to start `program` (an absolute path); false when it cannot be written.
bool enable(const QString& program);
// The entry's Exec= starts `program`.
bool starts(const QString& program);
// At launch of an installed `program`: an enabled entry that starts another one (a build folder's, the
// path of an older installation) is written again for this one. A switched-off entry stays off.
void follow(const QString& program);
// `program` lies in the build folder `buildFolder` (a developer's run, which never takes over the entry).
bool isBuildProgram(const QString& program, const QString& buildFolder);
// Removes the entry; false when it is still there.
bool disable();
// The Exec= value that starts `program` with no arguments, quoted and escaped as desktop entries require.
QString execValue(const QString& program);
// `text` as a desktop entry's string value (TryExec=): backslash, newline, tab and return escaped.
QString stringValue(const QString& text);

} // namespace LoginItem

} // namespace pegwillow
