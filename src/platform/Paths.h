#pragma once

#include <QString>

namespace pegwillow {

// Where things live, honouring HOME, XDG_CONFIG_HOME and XDG_DATA_HOME at every call.
namespace Paths {

QString home();
QString desktop();            // $HOME/Desktop
QString configHome();         // $XDG_CONFIG_HOME or ~/.config
QString applicationSupport(); // $XDG_DATA_HOME or ~/.local/share
QString pictures();           // the XDG pictures folder
QString inbox();              // applicationSupport()/Pegwillow/Screenshots, created by whoever writes into it

// Lexical standardization of an absolute path: "." and ".." resolved, repeated and trailing slashes removed.
// Symbolic links are not followed.
QString standardized(const QString& path);
// A leading "~" becomes the home folder.
QString expandTilde(const QString& path);
bool isDirectory(const QString& path);
bool exists(const QString& path); // follows links, as a file-exists test does

} // namespace Paths

} // namespace pegwillow
