#include "app/Commands.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>

namespace pegwillow::Commands {

const char* const helpText =
    "Usage: pegwillow [--help] [--version]\n"
    "       pegwillow COMMAND [ARGUMENTS]\n"
    "\n"
    "Pegwillow keeps your recent screenshots, screen recordings and copied images within reach:\n"
    "each new capture hangs as a small card on a line just below the top of the screen.\n"
    "It runs in the background with an icon in the system tray; started again, it lowers the line\n"
    "of the instance already running.\n"
    "\n"
    "Options:\n"
    "  -h, --help     Show this help and exit.\n"
    "  -v, --version  Show the version and exit.\n"
    "\n"
    "Commands (sent to the running instance over the session bus):\n"
    "  toggle         Show the line, or hide it when it is shown.\n"
    "  show           Show the line.\n"
    "  hide           Hide the line.\n"
    "  hang FILE...   Hang image or movie files on the line (\"--\" before names that start with \"-\").\n"
    "  hang -         Hang the image piped to standard input; it is kept as a PNG in the inbox folder.\n"
    "  list [--json]  Print the paths on the line, one a line, or as JSON objects {path, kind, size, "
    "inbox}.\n"
    "  copy N         Copy the N-th capture that list prints (from 1) to the clipboard.\n"
    "  clear          Take every capture off the line.\n"
    "  quit           End the running instance.\n"
    "\n"
    "Exit status: 0 on success, 1 when a command fails or Pegwillow is not running, 2 for bad usage.\n"
    "\n"
    "Files:\n"
    "  $XDG_CONFIG_HOME/Pegwillow/defaults.json   settings and the hung captures\n"
    "  $XDG_CONFIG_HOME/Pegwillow/domains/com.apple.screencapture.json\n"
    "                                             where the screenshot tool saves (key \"location\")\n"
    "  $XDG_DATA_HOME/Pegwillow/Screenshots       the inbox folder\n"
    "\n"
    "Termination by SIGTERM, SIGINT or SIGHUP exits with status 0.\n";

namespace {

Parsed failure(const QString& error) {
    return {std::nullopt, error};
}

Parsed success(Command command) {
    return {std::move(command), QString()};
}

// A command that takes no arguments.
Parsed bare(Command::Kind kind, const QStringList& rest, const QString& name) {
    if (!rest.isEmpty())
        return failure(
            QStringLiteral("The command %1 takes no arguments, but got \"%2\".").arg(name, rest.first()));
    Command c;
    c.kind = kind;
    return success(c);
}

} // namespace

Parsed parse(const QStringList& arguments, const QString& cwd) {
    if (arguments.isEmpty())
        return success(Command{});
    const QString first = arguments.first();
    const QStringList rest = arguments.mid(1);
    // As before commands existed, whatever follows these is ignored.
    if (first == "-h" || first == "--help")
        return bare(Command::Kind::help, {}, first);
    if (first == "-v" || first == "--version")
        return bare(Command::Kind::version, {}, first);
    if (first == "toggle")
        return bare(Command::Kind::toggle, rest, first);
    if (first == "show")
        return bare(Command::Kind::show, rest, first);
    if (first == "hide")
        return bare(Command::Kind::hide, rest, first);
    if (first == "clear")
        return bare(Command::Kind::clear, rest, first);
    if (first == "quit")
        return bare(Command::Kind::quit, rest, first);
    if (first == "list") {
        Command c;
        c.kind = Command::Kind::list;
        for (const QString& a : rest) {
            if (a != "--json")
                return failure(QStringLiteral("The command list takes only --json, but got \"%1\".").arg(a));
            c.json = true;
        }
        return success(c);
    }
    if (first == "copy") {
        if (rest.size() != 1)
            return failure(
                QStringLiteral("The command copy takes one number, the capture's place in the list."));
        bool ok = false;
        const int n = rest.first().toInt(&ok);
        if (!ok || n < 1)
            return failure(
                QStringLiteral("The command copy takes a number from 1, but got \"%1\".").arg(rest.first()));
        Command c;
        c.kind = Command::Kind::copy;
        c.index = n;
        return success(c);
    }
    if (first == "hang") {
        Command c;
        c.kind = Command::Kind::hang;
        bool options = true;
        for (const QString& a : rest) {
            if (options && a == "--") {
                options = false;
                continue;
            }
            if (options && a.startsWith('-') && a != "-")
                return failure(QStringLiteral("The command hang has no option \"%1\" (put \"--\" before a "
                                              "file whose name starts with \"-\").")
                                   .arg(a));
            if (a == "-" && options) {
                c.standardInput = true;
                continue;
            }
            c.files << QDir::cleanPath(QDir(cwd).absoluteFilePath(a));
        }
        // One image comes on standard input; mixed with files, which of them failed would be unclear.
        if (c.standardInput && (!c.files.isEmpty() || rest.count(QStringLiteral("-")) > 1))
            return failure(
                QStringLiteral("The command hang takes either files or a single \"-\" for an image "
                               "on standard input, not both."));
        if (c.files.isEmpty() && !c.standardInput)
            return failure(QStringLiteral("The command hang takes one or more files."));
        return success(c);
    }
    if (first.startsWith('-'))
        return failure(QStringLiteral("Unknown option %1 (try --help).").arg(first));
    return failure(QStringLiteral("Unknown command %1 (try --help).").arg(first));
}

std::optional<QString> checkHangFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("No such file: %1").arg(path);
    if (info.isDir())
        return QStringLiteral("%1 is a folder, not an image.").arg(path);
    if (!info.isFile())
        return QStringLiteral("%1 is not a regular file.").arg(path);
    if (!info.isReadable())
        return QStringLiteral("%1 cannot be read.").arg(path);
    const QString suffix = info.suffix().toLower();
    // Movies and HEIF images are decoded by the line itself, not by Qt's image readers.
    if (suffix == "mov" || suffix == "mp4" || suffix == "heic" || suffix == "heif")
        return std::nullopt;
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead())
        return QStringLiteral("%1 is not an image.").arg(path);
    return std::nullopt;
}

} // namespace pegwillow::Commands
