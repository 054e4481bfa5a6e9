#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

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

    static MarkupService& shared();

    // The program and arguments to run for `file`; empty when no program is configured or found.
    static QStringList command(const QString& file);
    // Whether a program exists and `path` is a regular file it can be given.
    bool canPerform(const QString& path) const;
    // Starts the program on a private copy of `path`. Exactly one of the callbacks is called later on the
    // main thread; the edited copy's path is valid only during `onShared`.
    void perform(const QString& path, std::function<void(const QString& editedCopy)> onShared,
                 std::function<void(const Failure&)> onFailed);
};

} // namespace pegwillow
