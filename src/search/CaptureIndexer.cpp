#include "search/CaptureIndexer.h"

#include "media/ImageLimits.h"
#include "media/MovieFile.h"
#include "media/Thumbnail.h"
#include "platform/FileDates.h"
#include "platform/Log.h"
#include "platform/WorkQueue.h"
#include "platform/screenshots/ScreenshotNames.h"
#include "recognition/EditorTextRecognition.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <sys/resource.h>
#include <unistd.h>

namespace pegwillow {

namespace {

// Large enough that no capture within the image limits is scaled down for reading.
constexpr int fullSize = 1 << 20;

std::int64_t nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

std::int64_t capturedMs(const QString& path) {
    const std::optional<Seconds> created = creationDate(path);
    return created ? std::int64_t(*created * 1000) : nowMs();
}

// Everything else the machine does comes first: the indexing thread (and the engine's thread it starts,
// which inherits it) runs at the lowest priority. Not SCHED_IDLE: on a machine kept busy for long, that
// never runs at all, and reading would never finish.
void lowerPriority() {
    ::setpriority(PRIO_PROCESS, 0, 19); // this thread only, on Linux
}

bool isImageName(const QString& path) {
    return ImageLimits::fileExtensions().contains(QFileInfo(path).suffix().toLower());
}

} // namespace

// What lives on the indexer's thread only.
struct CaptureIndexer::Work {
    QString path;
    std::unique_ptr<CaptureIndex> index;
    EditorTextRecognition::Reader reader{1};
    std::atomic<bool> stopping = false;
    bool failed = false; // the engine cannot read at all (no language data): nothing more is tried

    void scan(const Folder& folder) {
        if (!index)
            return;
        QStringList present;
        const QDir dir(folder.path);
        index->begin();
        for (const QString& name : dir.entryList(QDir::Files | QDir::Readable)) {
            const QString file = dir.filePath(name);
            if (!isImageName(file) || (!folder.anyImage && !ScreenshotNames::isRecognised(file)))
                continue;
            if (const std::optional<FileIdentity> identity = FileIdentity::of(file)) {
                index->note(file, *identity, capturedMs(file));
                present << file;
            }
        }
        index->missingIn(QDir::cleanPath(folder.path), present, nowMs());
        index->purge(nowMs() - std::int64_t(moveGrace * 1000), false);
        index->commit();
    }

    void add(const QString& file) {
        if (!index)
            return;
        if (const std::optional<FileIdentity> identity = FileIdentity::of(file))
            index->note(file, *identity, capturedMs(file));
    }

    // Reads the newest capture waiting; false when none waits or nothing can be read.
    bool readOne() {
        if (!index || failed)
            return false;
        const std::optional<CaptureIndex::Waiting> next = index->nextWaiting();
        if (!next)
            return false;
        const std::optional<FileIdentity> now = FileIdentity::of(next->path);
        if (!now) {
            index->missing(next->path, nowMs());
            return true;
        }
        if (*now != next->identity) {
            index->note(next->path, *now, capturedMs(next->path)); // replaced since: read the new one
            return true;
        }
        std::optional<QImage> image;
        if (!isMovieFile(next->path) && !exceedsImageLimits(next->path))
            image = makeThumbnail(next->path, fullSize);
        if (!image || image->isNull()) {
            index->storeUnreadable(*next, nowMs());
            return true;
        }
        EditorTextRecognition::Lines read = reader.read(*image);
        if (const auto* failure = std::get_if<EditorTextRecognition::Failure>(&read)) {
            Log::error(QStringLiteral("Captures are not indexed: %1").arg(failure->message));
            failed = true;
            return false;
        }
        std::vector<IndexedLine> lines;
        for (EditorTextRecognition::Observation& o :
             std::get<std::vector<EditorTextRecognition::Observation>>(read))
            lines.push_back({o.box, std::move(o.text)});
        index->store(*next, lines, nowMs());
        return true;
    }
};

CaptureIndexer::CaptureIndexer(QString databasePath, Priority priority, QObject* parent)
    : QObject(parent)
    , priority_(priority)
    , work_(std::make_shared<Work>())
    , queue_(std::make_unique<WorkQueue>("app.pegwillow.index")) {
    work_->path = std::move(databasePath);
}

CaptureIndexer::~CaptureIndexer() {
    work_->stopping = true;
    retry_.cancel();
    release_.cancel();
    queue_.reset(); // joins after the job running now; the queued ones see `stopping`
}

void CaptureIndexer::post(std::function<void(Work&)> job, bool thenRead) {
    QPointer<CaptureIndexer> self(this);
    queue_->async([work = work_, job = std::move(job), self, thenRead] {
        if (work->stopping)
            return;
        job(*work);
        const int rebuilt = work->index ? work->index->rebuilt() : 0;
        const bool full = work->index && work->index->full();
        MainQueue::shared().async([self, rebuilt, full, thenRead] {
            if (!self)
                return;
            self->open_ = true;
            if (rebuilt != self->generation_) {
                self->generation_ = rebuilt;
                self->reader_.reset();
            }
            if (full) {
                // Nothing more is written until there is room again.
                self->retry_ = MainQueue::shared().after(fullDiskRetry, [self] {
                    if (self)
                        self->readNext();
                });
                return;
            }
            if (thenRead)
                self->readNext();
        });
    });
}

void CaptureIndexer::start() {
    if (started_)
        return;
    started_ = true;
    post([background = priority_ == Priority::background](Work& work) {
        if (background)
            lowerPriority();
        work.index = CaptureIndex::open(work.path);
        if (!work.index)
            return;
        // Whatever went while the program was not running.
        work.index->begin();
        work.index->purge(nowMs(), true);
        work.index->commit();
    });
    for (const Folder& folder : folders_)
        post([folder](Work& work) { work.scan(folder); });
}

void CaptureIndexer::setFolders(const std::vector<Folder>& folders) {
    std::vector<Folder> added;
    for (const Folder& folder : folders)
        if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end())
            added.push_back(folder);
    folders_ = folders;
    if (!started_)
        return;
    for (const Folder& folder : added)
        post([folder](Work& work) { work.scan(folder); });
}

void CaptureIndexer::folderChanged(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    for (const Folder& folder : folders_)
        if (QDir::cleanPath(folder.path) == clean && started_)
            post([folder](Work& work) { work.scan(folder); });
}

void CaptureIndexer::add(const QString& path) {
    if (started_ && isImageName(path))
        post([path](Work& work) { work.add(path); });
}

void CaptureIndexer::forget() {
    reader_.reset();
    open_ = false;
    post(
        [](Work& work) {
            work.index.reset();
            for (const char* suffix : {"", "-wal", "-shm"})
                QFile::remove(work.path + suffix);
            work.index = CaptureIndex::open(work.path);
        },
        false);
    for (const Folder& folder : folders_)
        post([folder](Work& work) { work.scan(folder); });
}

void CaptureIndexer::readNext() {
    if (reading_ || !started_)
        return;
    if (busy && busy()) {
        if (!retry_.isPending())
            retry_ = MainQueue::shared().after(busyRetry, [self = QPointer<CaptureIndexer>(this)] {
                if (self)
                    self->readNext();
            });
        return;
    }
    retry_.cancel();
    release_.cancel();
    reading_ = true;
    QPointer<CaptureIndexer> self(this);
    queue_->async([work = work_, self] {
        if (work->stopping)
            return;
        const bool more = work->readOne();
        const bool loaded = work->reader.loaded();
        const bool full = work->index && work->index->full();
        MainQueue::shared().async([self, more, loaded, full] {
            if (!self)
                return;
            self->reading_ = false;
            self->engineLoaded_ = loaded;
            if (full)
                self->retry_ = MainQueue::shared().after(fullDiskRetry, [self] {
                    if (self)
                        self->readNext();
                });
            else if (more)
                self->readNext();
            else
                self->idle();
        });
    });
}

void CaptureIndexer::idle() {
    if (onIdle)
        onIdle();
    if (release_.isPending() || !engineLoaded_)
        return;
    QPointer<CaptureIndexer> self(this);
    release_ = MainQueue::shared().after(releaseAfter, [self] {
        if (!self || self->reading_)
            return;
        self->queue_->async([work = self->work_, self] {
            work->reader.release();
            MainQueue::shared().async([self] {
                if (self)
                    self->engineLoaded_ = false;
            });
        });
    });
}

std::vector<CaptureIndex::Match> CaptureIndexer::find(const QStringList& words, int limit, bool withLines) {
    if (!open_)
        return {};
    if (!reader_)
        reader_ = CaptureIndex::openToRead(work_->path);
    return reader_ ? reader_->find(words, limit, withLines) : std::vector<CaptureIndex::Match>{};
}

void CaptureIndexer::drain() {
    queue_->drain();
}

} // namespace pegwillow
