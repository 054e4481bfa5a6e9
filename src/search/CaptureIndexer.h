#pragma once

#include "platform/Time.h"
#include "search/CaptureIndex.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace pegwillow {

class WorkQueue;

// Reads the text of every capture in the background and keeps the index in step with the folders: one
// image at a time, newest first, on one engine and a thread of the lowest priority. The main thread decides
// when the next image is read, so reading waits while `busy` says so (the editor recognising, a flight on
// screen). What is still to read is in the index itself, so a restart carries on where the last run stopped.
class CaptureIndexer : public QObject {
    Q_OBJECT
public:
    // Nothing left to read for this long: the engine and its language data are freed.
    static constexpr Seconds releaseAfter = 30;
    // While `busy`, and after a full disk, the next image is tried this much later.
    static constexpr Seconds busyRetry = 1;
    static constexpr Seconds fullDiskRetry = 60;
    // A capture missing from its folder is dropped this much later, unless it turns up elsewhere (moved).
    static constexpr Seconds moveGrace = 10;

    struct Folder {
        QString path;
        bool anyImage = true; // else only images a screenshot tool recognisably made
        bool operator==(const Folder&) const = default;
    };

    enum class Priority {
        background, // nice 19: the program's own setting
        normal,     // for tests on a machine busy with other work, where the background would wait long
    };
    explicit CaptureIndexer(QString databasePath = CaptureIndex::standardPath(),
                            Priority priority = Priority::background, QObject* parent = nullptr);
    ~CaptureIndexer() override; // waits for the image being read

    // Opens the index on the indexer's thread, drops what vanished while the program was not running and
    // resumes reading.
    void start();
    // Folders whose captures are indexed; new ones are scanned now.
    void setFolders(const std::vector<Folder>& folders);
    // Something changed in a folder (its watcher saw it): look again.
    void folderChanged(const QString& folder);
    // A capture that hangs, wherever it lies.
    void add(const QString& path);
    // Deletes the database and starts again with an empty one.
    void forget();

    // Captures whose text holds every word, newest first. Main thread; nothing until the index is open.
    std::vector<CaptureIndex::Match> find(const QStringList& words, int limit, bool withLines = true);

    // Main thread: whether reading should wait.
    std::function<bool()> busy;
    // Nothing is left to read (for tests and the log).
    std::function<void()> onIdle;

    bool isReading() const { return reading_; }
    bool engineLoaded() const { return engineLoaded_; }
    // Blocks until the indexer's thread has nothing queued. For tests and benchmarks.
    void drain();

private:
    struct Work;
    void post(std::function<void(Work&)> job, bool thenRead = true);
    void readNext();
    void idle();

    const Priority priority_;
    std::shared_ptr<Work> work_;
    std::unique_ptr<WorkQueue> queue_;
    std::unique_ptr<CaptureIndex> reader_; // the main thread's connection, for searching
    std::vector<Folder> folders_;
    bool started_ = false;
    bool open_ = false;
    bool reading_ = false;
    bool engineLoaded_ = false;
    int generation_ = 0; // of the database file: a rebuilt one needs a new connection
    Cancellable retry_;
    Cancellable release_;
};

} // namespace pegwillow
