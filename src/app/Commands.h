#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace pegwillow {

// What `pegwillow <command>` asks of the running instance; parsing only, nothing is done here.
struct Command {
    enum class Kind { launch, help, version, toggle, show, hide, hang, list, copy, clear, quit, search };
    Kind kind = Kind::launch;
    QStringList files;          // hang: absolute paths
    bool standardInput = false; // hang -: one image read from standard input instead of files
    bool json = false;          // list, search
    int index = 0;              // copy: the N-th path that list prints, from 1
    QStringList words;          // search: as typed, never query syntax
};

namespace Commands {

extern const char* const helpText;

// The arguments after the program name; relative paths are resolved against `cwd`. An error is one sentence.
struct Parsed {
    std::optional<Command> command;
    QString error;
};
Parsed parse(const QStringList& arguments, const QString& cwd);

// Why a file cannot be hung ("No such file: …"), or nothing when it is a regular file holding an image or a
// movie.
std::optional<QString> checkHangFile(const QString& path);

} // namespace Commands

} // namespace pegwillow
