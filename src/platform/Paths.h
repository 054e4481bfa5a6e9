#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace pegwillow {

// Where things live, honouring HOME, XDG_CONFIG_HOME and XDG_DATA_HOME at every call.
namespace Paths {

QString home();
QString configHome();         // $XDG_CONFIG_HOME or ~/.config
QString applicationSupport(); // $XDG_DATA_HOME or ~/.local/share
// The XDG user folders, as user-dirs.dirs names them (localized names included), else their English defaults.
QString desktop();
QString pictures();
QString videos();
// A folder user-dirs.dirs names ("PICTURES" for XDG_PICTURES_DIR); absent when it names none. GLib's
// programs save into home then, where Qt's fall back to the English name.
std::optional<QString> userDirsEntry(const QString& name);
// Folders people keep all sorts of files in: home and the XDG user folders. A screenshot there is told
// from other files by what its tool recognisably made; elsewhere a folder a tool saves into is its own.
QStringList sharedFolders();
bool isSharedFolder(const QString& path);
QString inbox(); // applicationSupport()/Pegwillow/Screenshots, created by whoever writes into it

// Lexical standardization of an absolute path: "." and ".." resolved, repeated and trailing slashes removed.
// Symbolic links are not followed.
QString standardized(const QString& path);
// The parent folder with symbolic links resolved, joined with the last component, standardized: one name for
// every way of spelling a place, even before a file exists there.
QString canonicalLocation(const QString& url);
// A leading "~" becomes the home folder.
QString expandTilde(const QString& path);
bool isDirectory(const QString& path);
bool exists(const QString& path); // follows links, as a file-exists test does

} // namespace Paths

} // namespace pegwillow
