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
// Removes the entry; false when it is still there.
bool disable();
// The Exec= value that starts `program` with no arguments, quoted and escaped as desktop entries require.
QString execValue(const QString& program);

} // namespace LoginItem

} // namespace pegwillow
