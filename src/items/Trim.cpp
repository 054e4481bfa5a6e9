#include "items/Trim.h"

#include "items/MovieTrimExport.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileDescriptor.h"
#include "platform/Log.h"
#include "platform/SafeFile.h"
#include "platform/Screens.h"
#include "platform/Sounds.h"
#include "platform/Time.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMediaPlayer>
#include <QScreen>
#include <QUuid>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

namespace pegwillow {

namespace {

QString fileName(const QString& url) {
    return QFileInfo(url).fileName();
}

std::optional<struct stat> fileStatus(const QByteArray& path) {
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0)
        return std::nullopt;
    return status;
}

// The trimmed file must be on disk, with the recording's markers (the screen-capture attributes and any
// other "user." ones) and permissions, before it takes the recording's place: an exchange of a file whose
// data is still in the page cache can leave an empty recording after a crash.
QString prepareWorking(const QString& url, const QString& working) {
    FileDescriptor file(::open(QFile::encodeName(working).constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    const std::optional<struct stat> current = fileStatus(QFile::encodeName(url));
    if (file.get() < 0 || !current)
        return QString::fromLocal8Bit(std::strerror(errno));
    ::fchmod(file.get(), current->st_mode & 07777);
    if (!ExtendedAttributes::copyUserAttributes(url, file.get()))
        Log::notice(QStringLiteral("Trim could not keep the attributes of %1").arg(fileName(url)));
    try {
        SafeFile::flush(file.get());
        if (file.close() != 0)
            return QString::fromLocal8Bit(std::strerror(errno));
        SafeFile::flush(SafeFile::openFolder(QFileInfo(working).absolutePath()).get());
    } catch (const SafeFileFailure& failure) {
        return failure.description();
    }
    return {};
}

// Puts the working file in the recording's place in one step, the recording then standing at the working
// name until it is removed. Without RENAME_EXCHANGE nothing is replaced (never a plain overwriting rename).
// A recording that changed since the export began is put back: the user's newer file wins.
QString replaceItem(const QString& url, const QString& working, const std::optional<FileSnapshot>& before,
                    bool* keepWorking) {
    try {
        const FileDescriptor folder = SafeFile::openFolder(QFileInfo(url).absolutePath());
        const auto isConfirmed = [&](int dirFd, const QByteArray& name) {
            return !before || SafeFile::isVersion(dirFd, name, *before);
        };
        switch (SafeFile::replace(folder.get(), QFile::encodeName(QFileInfo(working).fileName()),
                                  QFile::encodeName(QFileInfo(url).fileName()), isConfirmed)) {
        case SafeFile::Replacement::replaced:
            return {};
        case SafeFile::Replacement::changed:
            return QStringLiteral("The recording changed while it was being trimmed.");
        case SafeFile::Replacement::changedAndKept:
            // The changed recording now stands at the working name; it must not be removed with it.
            *keepWorking = true;
            return QStringLiteral("The recording changed while it was being trimmed; it was kept as %1.")
                .arg(QFileInfo(working).fileName());
        }
    } catch (const SafeFileFailure& failure) {
        return failure.description();
    }
    return {};
}

} // namespace

namespace {
Trim* installedTrim = nullptr;
} // namespace

Trim& Trim::shared() {
    static Trim* trim = new Trim; // lives for the process, as the exports it may still be running
    return installedTrim ? *installedTrim : *trim;
}
void Trim::setShared(Trim* trim) {
    installedTrim = trim;
}

QSize Trim::contentSize(QSizeF size) {
    if (!(size.width() > 0 && size.height() > 0))
        return {720, 450};
    const double scale = std::min(520.0 / size.height(), 720.0 / size.width());
    // std::round rounds halves away from zero.
    return {int(std::round(size.width() * scale)), int(std::round(size.height() * scale))};
}

QString Trim::workingURL(const QString& url) {
    const QFileInfo file(url);
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return file.dir().filePath(QStringLiteral(".trimming-") + uuid + "." + file.suffix());
}

void Trim::edit(const QString& url, QSize size) {
    if (window_)
        window_->close(); // its windowWillClose cleans up

    auto* window = new TrimWindow(url, contentSize(QSizeF(size)));
    window->onWillClose = [self = QPointer<Trim>(this)](TrimWindow* closing) {
        if (self)
            self->windowWillClose(closing);
    };
    window_ = window;
    // Centred on the main screen's visible area.
    if (const std::optional<Screen> screen = Screens::shared().main()) {
        const QRectF area = Screens::toQt(screen->visibleFrame);
        const QSize frame = window->size();
        window->move(int(std::round(area.center().x() - frame.width() / 2.0)),
                     int(std::round(area.center().y() - frame.height() / 2.0)));
    }
    window->show();
    window->raise();
    window->activateWindow();
    observeReadiness(url);
}

void Trim::observeReadiness(const QString& url) {
    TrimWindow* window = window_;
    QMediaPlayer* player = window->player();
    auto delivered = std::make_shared<bool>(false);
    auto live = std::make_shared<bool>(true);
    // The first status that is either ready or failed, delivered on the main queue.
    auto deliver = [self = QPointer<Trim>(this), view = QPointer<TrimWindow>(window), url, delivered,
                    live](bool playable) {
        if (*delivered)
            return;
        *delivered = true;
        MainQueue::shared().async([self, view, url, playable, live] {
            if (!*live)
                return;
            if (self && view && playable && view->canBeginTrimming()) {
                view->beginTrimming([self, view, url](TrimWindow::TrimResult result) {
                    if (!self || !view)
                        return;
                    if (result == TrimWindow::TrimResult::okButton)
                        self->save(view->item(), url);
                    view->close();
                });
                return;
            }
            Log::error(QStringLiteral("Could not trim %1").arg(fileName(url)));
        });
    };
    auto look = [player, deliver](QMediaPlayer::MediaStatus status) {
        switch (status) {
        case QMediaPlayer::LoadedMedia:
        case QMediaPlayer::BufferingMedia:
        case QMediaPlayer::BufferedMedia:
        case QMediaPlayer::EndOfMedia:
            deliver(true);
            break;
        case QMediaPlayer::InvalidMedia:
            deliver(false);
            break;
        case QMediaPlayer::NoMedia:
        case QMediaPlayer::LoadingMedia:
        case QMediaPlayer::StalledMedia:
            break;
        }
        (void)player;
    };
    std::vector<QMetaObject::Connection> connections;
    connections.push_back(QObject::connect(player, &QMediaPlayer::mediaStatusChanged, player, look));
    connections.push_back(
        QObject::connect(player, &QMediaPlayer::errorOccurred, player, [deliver](QMediaPlayer::Error error) {
            if (error != QMediaPlayer::NoError)
                deliver(false);
        }));
    ready_.reset();
    ready_.emplace(std::move(connections), live);
    look(player->mediaStatus());
}

void Trim::windowWillClose(TrimWindow* closing) {
    if (closing != window_.data())
        return;
    if (closing)
        closing->player()->pause();
    ready_.reset();
    window_ = nullptr;
}

void Trim::save(const TrimItem& item, const QString& url) {
    const Seconds start = item.reversePlaybackEndTime.value_or(0);
    const Seconds end = item.forwardPlaybackEndTime.value_or(item.duration);
    const QString working = workingURL(url);
    std::optional<FileSnapshot> before;
    if (const std::optional<struct stat> status = fileStatus(QFile::encodeName(url)))
        before = FileSnapshot::of(*status);
    const MovieTrimExport exporter(url, working, MovieTrimExport::fileType(url), start, end);
    exportQueue_.async([exporter, self = QPointer<Trim>(this), url, working, before] {
        MovieTrimResult result = exporter.run();
        // The flush blocks, so it is done here rather than beside the exchange on the main thread.
        if (result.completed)
            if (QString problem = prepareWorking(url, working); !problem.isEmpty())
                result = {false, std::move(problem)};
        MainQueue::shared().async([self, url, working, before, result] {
            if (!self) {
                QFile::remove(working);
                return;
            }
            self->finishExport(url, working, result.completed, result.errorDescription, before);
        });
    });
}

void Trim::finishExport(const QString& url, const QString& working, bool completed, QString error,
                        std::optional<FileSnapshot> before) {
    bool keepWorking = false;
    if (completed) {
        error = replaceItem(url, working, before, &keepWorking);
        if (error.isEmpty()) {
            Log::notice(QStringLiteral("Trimmed %1").arg(fileName(url)));
            if (onSaved)
                onSaved(url);
            return;
        }
    }
    Log::error(QStringLiteral("Could not trim %1: %2").arg(fileName(url), error));
    if (!keepWorking)
        QFile::remove(working);
    Sounds::shared().beep();
}

} // namespace pegwillow
