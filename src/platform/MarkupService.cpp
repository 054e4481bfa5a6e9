#include "platform/MarkupService.h"

#include "platform/Defaults.h"
#include "platform/FileSnapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <memory>
#include <optional>

namespace pegwillow {

namespace {

const QString placeholder = QStringLiteral("{file}");

std::optional<FileSnapshot> snapshot(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileSnapshot::of(st);
}

// One run of the program on one copy; it lives until the program has ended and been answered.
struct Session {
    std::unique_ptr<QTemporaryDir> folder;
    QString copy;
    FileSnapshot copied;
    QString name;
    QProcess* process = nullptr;
    bool answered = false;
    std::function<void(const QString&)> onShared;
    std::function<void(const MarkupService::Failure&)> onFailed;

    void fail(const QString& description, bool fault) {
        if (answered)
            return;
        answered = true;
        onFailed({description, fault});
        finish();
    }
    void share() {
        if (answered)
            return;
        answered = true;
        onShared(copy);
        finish();
    }
    void finish() {
        process->deleteLater();
        folder.reset(); // removes the copy
    }
};

} // namespace

MarkupService& MarkupService::shared() {
    static MarkupService service;
    return service;
}

QStringList MarkupService::command(const QString& file) {
    const QString configured = Defaults::standard().string("markupCommand").value_or(QString()).trimmed();
    if (!configured.isEmpty()) {
        QStringList parts = QProcess::splitCommand(configured);
        if (parts.isEmpty())
            return {};
        bool named = false;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            if (parts[i].contains(placeholder)) {
                parts[i].replace(placeholder, file);
                named = true;
            }
        }
        if (!named)
            parts << file;
        return parts;
    }
    for (const QString& program : knownPrograms) {
        const QString found = QStandardPaths::findExecutable(program);
        if (!found.isEmpty())
            return {found, file};
    }
    return {};
}

bool MarkupService::canPerform(const QString& path) const {
    return snapshot(path).has_value() && !command(path).isEmpty();
}

void MarkupService::perform(const QString& path, std::function<void(const QString&)> onShared,
                            std::function<void(const Failure&)> onFailed) {
    auto session = std::make_shared<Session>();
    session->onShared = std::move(onShared);
    session->onFailed = std::move(onFailed);
    // The program sees only a copy in a folder of our own (0700), so nothing it does can harm the capture
    // before the result has been checked.
    session->folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/pegwillow-markup-XXXXXX");
    const QString fileName = QFileInfo(path).fileName();
    session->copy = session->folder->filePath(fileName.isEmpty() ? QStringLiteral("capture") : fileName);
    std::optional<FileSnapshot> copied;
    if (session->folder->isValid() && QFile::copy(path, session->copy) &&
        QFile::setPermissions(session->copy, QFile::ReadOwner | QFile::WriteOwner))
        copied = snapshot(session->copy);
    const QStringList command = MarkupService::command(session->copy);
    session->process = new QProcess(this);
    if (!copied || command.isEmpty()) {
        // Answered later, like every other outcome.
        QMetaObject::invokeMethod(
            this, [session] { session->fail(tr("The capture could not be copied for editing."), true); },
            Qt::QueuedConnection);
        return;
    }
    session->copied = *copied;
    session->name = QFileInfo(command.first()).fileName();

    QProcess* process = session->process;
    process->setProgram(command.first());
    process->setArguments(command.mid(1));
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    connect(process, &QProcess::errorOccurred, this, [session](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            session->fail(tr("%1 could not be started.").arg(session->name), true);
    });
    connect(process, &QProcess::finished, this, [session](int exitCode, QProcess::ExitStatus status) {
        if (status == QProcess::CrashExit)
            return session->fail(tr("%1 quit unexpectedly.").arg(session->name), true);
        if (exitCode != 0)
            return session->fail(tr("%1 ended with status %2.").arg(session->name).arg(exitCode), true);
        const std::optional<FileSnapshot> now = snapshot(session->copy);
        if (!now)
            return session->fail(tr("%1 removed the picture.").arg(session->name), false);
        if (*now == session->copied)
            return session->fail(tr("%1 did not change the picture.").arg(session->name), false);
        session->share();
    });
    process->start();
}

} // namespace pegwillow
