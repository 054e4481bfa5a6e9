#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace pegwillow {

// The stand-in for the system's markup sharing service: an external annotation program edits a private
// copy of the capture, and the copy comes back as the result when the program changed it. The program is
// the setting "markupCommand" ("{file}" in its arguments names the copy; run without a shell), or else the
// first of `knownPrograms` found on PATH.
class MarkupService : public QObject {
    Q_OBJECT
public:
    static inline const QStringList knownPrograms{QStringLiteral("pinta"), QStringLiteral("kolourpaint"),
                                                  QStringLiteral("gimp"), QStringLiteral("krita")};

    struct Failure {
        QString description;
        // The program could not start, crashed or reported an error (as opposed to ending unsaved).
        bool fault = false;
    };

    // Programs such as GIMP, Krita or kolourpaint hand the file to an instance already running and exit at
    // once, and the user saves minutes later: the copy is watched this long after the program ended and
    // after each change, so a save made while the user is still at work is not lost.
    static constexpr double laterSaveGrace = 600; // seconds

    static MarkupService& shared();

    // The program and arguments to run for `file`; empty when no program is configured or found.
    static QStringList command(const QString& file);
    // Whether a program exists and `path` is a regular file it can be given.
    bool canPerform(const QString& path) const;
    // Starts the program on a private copy of `path`. Later, on the main thread, `onShared` is called each
    // time the copy has changed and `isComplete` accepts it (and once when the program ends with a changed
    // copy, complete or not), until `laterSaveGrace` has passed since the program ended and since the last
    // change; `onFailed` when the program failed, or when that time passed without any change. The edited
    // copy's path is valid only during `onShared`.
    void perform(const QString& path, std::function<void(const QString& editedCopy)> onShared,
                 std::function<void(const Failure&)> onFailed,
                 std::function<bool(const QString& copy)> isComplete = {});
    // At quit: removes the private copies that hold nothing newer than what was handed back, and keeps (and
    // logs) the others, whose program may still be saving into them.
    void endSessions();

    struct Session;

private:
    std::vector<std::weak_ptr<Session>> sessions_;
};

} // namespace pegwillow
