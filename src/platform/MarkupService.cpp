#include "platform/MarkupService.h"

#include "platform/Defaults.h"
#include "platform/FileSnapshot.h"
#include "platform/FolderEvents.h"
#include "platform/Log.h"
#include "platform/Time.h"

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

} // namespace

// One run of the program on one copy; it lives until the copy is no longer watched and has been answered.
struct MarkupService::Session : std::enable_shared_from_this<Session> {
    std::unique_ptr<QTemporaryDir> folder;
    QString copy;
    FileSnapshot copied;
    std::optional<FileSnapshot> handedBack; // the copy as last given to onShared
    QString name;
    QProcess* process = nullptr;
    bool ended = false; // the program has exited
    bool answered = false;
    bool done = false;
    std::unique_ptr<FolderEvents> events;
    Cancellable grace;
    std::function<void(const QString&)> onShared;
    std::function<void(const MarkupService::Failure&)> onFailed;
    std::function<bool(const QString&)> isComplete;

    void fail(const QString& description, bool fault) {
        if (!answered) {
            answered = true;
            onFailed({description, fault});
        }
        finish();
    }
    // Hands the copy back when it differs from what was handed back last (`anyway`: even when incomplete).
    void look(bool anyway) {
        if (done)
            return;
        const std::optional<FileSnapshot> now = snapshot(copy);
        if (!now || *now == copied || now == handedBack)
            return;
        if (!anyway && isComplete && !isComplete(copy))
            return; // still being written; its close comes later
        handedBack = now;
        answered = true;
        onShared(copy);
        if (ended)
            waitForLaterSaves();
    }
    void waitForLaterSaves() {
        grace.cancel();
        grace = MainQueue::shared().after(laterSaveGrace, [weak = weak_from_this()] {
            const std::shared_ptr<Session> self = weak.lock();
            if (!self)
                return;
            if (!self->handedBack)
                return self->fail(tr("%1 did not change the picture.").arg(self->name), false);
            self->look(true); // a last change that never became complete is still reported
            self->finish();
        });
    }
    void finish() {
        if (done)
            return;
        done = true;
        grace.cancel();
        events.reset();
        process->deleteLater();
        folder.reset(); // removes the copy
    }
    static QString tr(const char* text) { return MarkupService::tr(text); }
};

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
                            std::function<void(const Failure&)> onFailed,
                            std::function<bool(const QString&)> isComplete) {
    auto session = std::make_shared<Session>();
    session->onShared = std::move(onShared);
    session->onFailed = std::move(onFailed);
    session->isComplete = std::move(isComplete);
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
    std::erase_if(sessions_, [](const std::weak_ptr<Session>& s) { return s.expired(); });
    sessions_.push_back(session);

    // Later saves are seen when the file is closed or renamed into place; the session keeps itself alive
    // through this handler until it finishes.
    if (const int fd = FolderEvents::open(session->folder->path()); fd >= 0)
        session->events = std::make_unique<FolderEvents>(fd, [session](const FolderEvents::Event& event) {
            using Kind = FolderEvents::Kind;
            // While the program runs, its exit answers for it (a save followed by a failure is no result).
            if (session->ended && (event.kind == Kind::ClosedWrite || event.kind == Kind::MovedIn ||
                                   event.kind == Kind::Overflow))
                session->look(false);
        });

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
        session->ended = true;
        if (status == QProcess::CrashExit)
            return session->fail(tr("%1 quit unexpectedly.").arg(session->name), true);
        if (exitCode != 0)
            return session->fail(tr("%1 ended with status %2.").arg(session->name).arg(exitCode), true);
        if (!snapshot(session->copy) && !session->handedBack)
            return session->fail(tr("%1 removed the picture.").arg(session->name), false);
        session->look(true);
        Log::notice(
            QStringLiteral("Markup keeps %1 for later saves of %2").arg(session->copy, session->name));
        session->waitForLaterSaves();
    });
    process->start();
}

void MarkupService::endSessions() {
    for (const std::weak_ptr<Session>& weak : sessions_) {
        const std::shared_ptr<Session> session = weak.lock();
        if (!session || session->done)
            continue;
        const std::optional<FileSnapshot> now = snapshot(session->copy);
        const bool nothingNewer = !now || *now == session->copied || now == session->handedBack;
        if (nothingNewer && session->ended) {
            session->finish();
            continue;
        }
        // Possibly the user's unsaved work, or a program still writing it: not ours to delete.
        session->folder->setAutoRemove(false);
        Log::notice(QStringLiteral("Markup left the edited copy at %1").arg(session->copy));
        session->finish();
    }
    sessions_.clear();
}

} // namespace pegwillow
