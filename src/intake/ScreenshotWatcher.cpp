#include "intake/ScreenshotWatcher.h"

#include "intake/CaptureFolders.h"
#include "media/ImageLimits.h"
#include "media/MovieFile.h"
#include "platform/FileDates.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/WorkQueue.h"
#include "platform/screenshots/ScreenshotNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

namespace pegwillow {

namespace {

// A tool writes a capture in several steps and a busy folder reports many changes at once: one look once
// a burst has been quiet this long.
constexpr Seconds burstSettle = 0.2;

QString absolute(const QString& path) {
    return Paths::standardized(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

QString childPrefix(const QString& folder) {
    return folder.endsWith('/') ? folder : folder + '/';
}

// The text after the last dot; empty when there is none.
QStringView extensionOf(const QString& path) {
    const qsizetype dot = path.lastIndexOf('.');
    const qsizetype slash = path.lastIndexOf('/');
    return dot < 0 || dot < slash ? QStringView() : QStringView(path).mid(dot + 1);
}

// Runs work(0) … work(count - 1), spread over up to four threads when there is much to do.
void inParallel(size_t count, const std::function<void(size_t)>& work) {
    constexpr size_t perThread = 1500;
    const size_t parts =
        std::clamp<size_t>(count / perThread, 1, std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    const size_t chunk = (count + parts - 1) / parts;
    std::vector<std::jthread> helpers; // joined on return
    for (size_t start = chunk; start < count; start += chunk)
        helpers.emplace_back([&work, start, end = std::min(count, start + chunk)] {
            for (size_t i = start; i < end; ++i)
                work(i);
        });
    for (size_t i = 0; i < std::min(count, chunk); ++i)
        work(i);
}

// A new, still empty regular file with no other name: its content is about to be written in place.
// Anything else (a hard link, a link, a node, a file that arrived filled, as a linked O_TMPFILE does)
// is complete as it appears.
bool isUnwrittenFile(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size == 0;
}

} // namespace

std::shared_ptr<ScreenshotWatcher> ScreenshotWatcher::create(std::optional<QString> folder, bool anyImage,
                                                             OnNew onNew, std::function<void()> onChange) {
    const QString path = folder ? absolute(*folder) : screenshotFolder();
    return create(path, !anyImage && Paths::isSharedFolder(path), path == Paths::standardized(Paths::inbox()),
                  std::move(onNew), std::move(onChange));
}

std::shared_ptr<ScreenshotWatcher> ScreenshotWatcher::create(const QString& folder,
                                                             bool onlyTaggedScreenshots,
                                                             bool acceptsRecordings, OnNew onNew,
                                                             std::function<void()> onChange) {
    return std::shared_ptr<ScreenshotWatcher>(new ScreenshotWatcher(
        absolute(folder), onlyTaggedScreenshots, acceptsRecordings, std::move(onNew), std::move(onChange)));
}

ScreenshotWatcher::ScreenshotWatcher(QString folder, bool onlyTaggedScreenshots, bool acceptsRecordings,
                                     OnNew onNew, std::function<void()> onChange)
    : folder_(std::move(folder))
    , onlyTaggedScreenshots_(onlyTaggedScreenshots)
    , acceptsRecordings_(acceptsRecordings)
    , onNew_(std::move(onNew))
    , onChange_(std::move(onChange))
    , launchDate_(Clock::shared().now()) {}

ScreenshotWatcher::~ScreenshotWatcher() {
    // A listing finishing on a worker thread can hold the last reference; the event source's notifier
    // must still be destroyed on the main thread.
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        for (auto* events : {&source_, &appearance_})
            if (*events) {
                std::shared_ptr<FolderEvents> source(events->release());
                MainQueue::shared().async([source] { source->cancel(); });
            }
    }
}

void ScreenshotWatcher::start() {
    stopped_ = false;
    if (source_ || starting_)
        return;
    open();
}

void ScreenshotWatcher::open() {
    starting_ = true;
    WorkQueue::global().async([weak = weak_from_this(), folder = folder_] {
        if (weak.expired())
            return;
        const int fd = FolderEvents::open(folder);
        MainQueue::shared().async([weak, fd] {
            if (const auto self = weak.lock())
                self->watch(fd);
            else
                FolderEvents::discard(fd);
        });
    });
}

void ScreenshotWatcher::watch(int fd) {
    starting_ = false;
    if (stopped_) {
        FolderEvents::discard(fd);
        return;
    }
    if (fd < 0) {
        if (!saidMissing_)
            Log::notice("Pegwillow: cannot watch " + folder_);
        saidMissing_ = true;
        awaitFolder();
        return;
    }
    if (std::exchange(wentAway_, false))
        Log::notice("Pegwillow: watching " + folder_ + " again");
    saidMissing_ = false;
    appearance_.reset();
    source_ = std::make_unique<FolderEvents>(fd, [weak = weak_from_this()](const FolderEvents::Event& event) {
        if (const auto self = weak.lock())
            self->handle(event);
    });
    refresh();
}

void ScreenshotWatcher::awaitFolder() {
    // Starts at the parent: a folder that exists but cannot be read changes its permissions there.
    QString above = folder_;
    int fd = -1;
    while (fd < 0 && above != QLatin1String("/")) {
        above = Paths::standardized(QFileInfo(above).path());
        if (Paths::isDirectory(above))
            fd = FolderEvents::open(above);
    }
    if (fd < 0)
        return;
    appearance_ = std::make_unique<FolderEvents>(fd, [weak = weak_from_this()](const FolderEvents::Event&) {
        const auto self = weak.lock();
        if (!self || !self->appearance_ || self->appearance_->isCancelled())
            return;
        self->appearance_->cancel();
        // One try per burst: a busy home folder reports many changes at once.
        self->pending_.cancel();
        self->pending_ = MainQueue::shared().after(burstSettle, [weak] {
            const auto watcher = weak.lock();
            if (watcher && !watcher->stopped_ && !watcher->source_ && !watcher->starting_)
                watcher->open();
        });
    });
}

void ScreenshotWatcher::handle(const FolderEvents::Event& event) {
    using Kind = FolderEvents::Kind;
    // File creation alone does not scan: a file written in place is held in `writing` until it is
    // closed, and the close schedules the scan that reports it.
    const QString path =
        event.name.isEmpty() ? QString() : childPrefix(folder_) + QFile::decodeName(event.name);
    switch (event.kind) {
    case Kind::Created:
        if (!event.isDirectory && !path.isEmpty() &&
            isUnwrittenFile(QFile::encodeName(childPrefix(folder_)) + event.name)) {
            writing_.insert(path);
            return;
        }
        break;
    case Kind::Modified:
        if (!path.isEmpty())
            writing_.insert(path);
        return;
    case Kind::ClosedWrite:
    case Kind::MovedOut:
    case Kind::Deleted:
        writing_.remove(path);
        break;
    case Kind::Overflow:
        // Closes may have been among the dropped events; a stale entry would hide its file for good.
        writing_.clear();
        break;
    case Kind::FolderGone:
        // The source stays bound to the folder that went: watch for the one made in its place.
        if (source_ && !source_->isCancelled()) {
            source_->cancel();
            writing_.clear();
            // One line when it is back, none while it is missing.
            wentAway_ = saidMissing_ = true;
            MainQueue::shared().async([weak = weak_from_this()] {
                const auto self = weak.lock();
                if (self && !self->stopped_ && self->source_ && self->source_->isCancelled()) {
                    self->source_.reset();
                    self->open();
                }
            });
        }
        break;
    case Kind::MovedIn:
    case Kind::AttributesChanged:
        break;
    }
    scheduleScan();
}

void ScreenshotWatcher::scheduleScan() {
    pending_.cancel();
    pending_ = MainQueue::shared().after(burstSettle, [weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->refresh();
    });
}

void ScreenshotWatcher::refresh() {
    if (listing_) {
        missed_ = true;
        return;
    }
    listing_ = true;
    const QList<QString> refused = refused_.keys();
    WorkQueue::global().async(
        [weak = weak_from_this(), known = known_, recheck = QSet<QString>(refused.begin(), refused.end())] {
            const auto self = weak.lock();
            if (!self)
                return;
            Listing listing = self->listFolder(known, recheck);
            MainQueue::shared().async([weak, listing = std::move(listing)] {
                if (const auto watcher = weak.lock())
                    watcher->adopt(listing);
            });
        });
}

ScreenshotWatcher::Listing ScreenshotWatcher::listFolder(const std::optional<QSet<QString>>& known,
                                                         const QSet<QString>& recheck) const {
    DIR* dir = ::opendir(QFile::encodeName(folder_).constData());
    if (!dir)
        return {}; // an unlistable folder counts as empty
    const int dirFd = ::dirfd(dir);
    const QString prefix = childPrefix(folder_);
    struct Capture {
        FileKind kind;
        QByteArray name;
        QString path;
        bool counts = false;
        bool named = true;
        Seconds created = distantPast;
        Snapshot snapshot;
    };
    // Only possible captures are examined further: a date orders the reports and tells the first scan
    // which captures predate the watcher, while every other entry is only ever looked up by path.
    std::vector<Capture> captures;
    Listing listing;
    bool failed = false;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            failed = errno != 0;
            break;
        }
        if (entry->d_name[0] == '.')
            continue; // hidden, and "." and ".."
        QString path = prefix + QFile::decodeName(entry->d_name);
        if (const FileKind kind = kindOf(path);
            kind != FileKind::other && (!known || !known->contains(path) || recheck.contains(path)))
            captures.push_back({kind, QByteArray(entry->d_name), path, false, true, distantPast, {}});
        listing.all << std::move(path);
    }

    // One or two system calls per capture; a crowded Desktop holds thousands, so they are spread out. A file
    // older than the watcher is never new, so the first scan reads no marker of it (in a shared folder that
    // may mean reading the file).
    inParallel(captures.size(), [&](size_t i) {
        Capture& capture = captures[i];
        capture.created = creationDateAt(dirFd, capture.name.constData()).value_or(distantPast);
        // A name that is not valid UTF-8 decodes to another path, one that names no file.
        capture.named = QFile::encodeName(QFile::decodeName(capture.name)) == capture.name;
        capture.counts = (!known && capture.created < launchDate_) ||
                         (capture.named                         ? isCandidate(capture.kind, capture.path)
                          : capture.kind == FileKind::recording ? acceptsRecordings_
                                                                : !onlyTaggedScreenshots_);
        struct stat st {};
        if (capture.counts && ::fstatat(dirFd, capture.name.constData(), &st, 0) == 0)
            capture.snapshot = {qint64(st.st_size),
                                qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    });
    ::closedir(dir);
    if (failed)
        return {};

    std::erase_if(captures, [](const Capture& c) { return !c.counts; });
    std::stable_sort(captures.begin(), captures.end(),
                     [](const Capture& a, const Capture& b) { return a.created < b.created; });
    listing.candidates.reserve(qsizetype(captures.size()));
    for (Capture& capture : captures) {
        if (capture.created < launchDate_)
            listing.older << capture.path;
        if (!capture.named) {
            listing.unnamed << std::move(capture.path);
            continue;
        }
        listing.snapshots.insert(capture.path, capture.snapshot);
        listing.candidates << std::move(capture.path);
    }
    return listing;
}

ScreenshotWatcher::FileKind ScreenshotWatcher::kindOf(const QString& path) {
    const QStringView extension = extensionOf(path);
    if (isMovieFile(path))
        return FileKind::recording;
    if (extension.size() >= 3 && extension.size() <= 4 &&
        ImageLimits::fileExtensions().contains(extension.toString().toLower()))
        return FileKind::image;
    return FileKind::other;
}

bool ScreenshotWatcher::isCandidate(FileKind kind, const QString& path) const {
    switch (kind) {
    case FileKind::recording:
        return acceptsRecordings_;
    case FileKind::image:
        // The marker is read only here, after the extension: it costs a system call or a read.
        return !onlyTaggedScreenshots_ || ScreenshotNames::isRecognised(path);
    case FileKind::other:
        break;
    }
    return false;
}

void ScreenshotWatcher::adopt(const Listing& listing) {
    listing_ = false;
    if (stopped_)
        return;
    const auto self = shared_from_this(); // a callback may drop the last other reference
    const bool hadKnown = known_.has_value();
    const QSet<QString> baseline =
        hadKnown ? *known_ : QSet<QString>(listing.older.begin(), listing.older.end());

    // A file still being written is left out until the scan after its close; one that was already known
    // (rewritten in place) stays known, so it is not taken for a new capture.
    QSet<QString> seen;
    seen.reserve(listing.all.size());
    for (const QString& path : listing.all)
        if (!writing_.contains(path) || baseline.contains(path))
            seen.insert(path);
    // A capture refused before is new again once it changed and is no longer being written.
    QStringList fresh;
    for (const QString& path : listing.candidates) {
        if (!seen.contains(path))
            continue;
        const auto refused = refused_.constFind(path);
        if (!baseline.contains(path) || (refused != refused_.cend() && !writing_.contains(path) &&
                                         *refused != listing.snapshots.value(path)))
            fresh << path;
    }
    for (const QString& path : listing.unnamed)
        if (!baseline.contains(path) && seen.contains(path))
            Log::error(QStringLiteral("Cannot hang %1: its name is not valid UTF-8").arg(path));

    for (auto it = refused_.begin(); it != refused_.end();)
        it = seen.contains(it.key()) ? std::next(it) : refused_.erase(it);
    for (auto it = taken_.begin(); it != taken_.end();)
        it = seen.contains(it.key()) ? std::next(it) : taken_.erase(it);
    for (const QString& path : fresh) {
        if (onNew_(path)) {
            refused_.remove(path);
            taken_.insert(path, listing.snapshots.value(path));
        } else {
            refused_.insert(path, listing.snapshots.value(path));
        }
    }
    known_ = std::move(seen);
    if (hadKnown)
        onChange_();
    if (missed_) {
        missed_ = false;
        refresh();
    }
}

void ScreenshotWatcher::refuse(const QString& path) {
    const auto taken = taken_.constFind(path);
    if (taken == taken_.cend())
        return;
    refused_.insert(path, *taken);
    taken_.erase(taken);
}

void ScreenshotWatcher::stop() {
    stopped_ = true;
    missed_ = false;
    pending_.cancel();
    if (source_) {
        source_->cancel();
        source_.reset();
    }
    appearance_.reset();
    // Events stop with the source; a close missed while stopped must not hold its file back for good.
    writing_.clear();
}

QString ScreenshotWatcher::screenshotFolder() {
    return CaptureFolders::primary();
}

bool isSystemScreenshot(const QString& path) {
    return ScreenshotNames::isRecognised(path) || CaptureFolders::isInCaptureOnlyFolder(path);
}

} // namespace pegwillow
