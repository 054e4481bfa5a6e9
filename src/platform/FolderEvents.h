#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace pegwillow {

// Change notification for the entries of one folder, over inotify. The descriptor is opened with `open`
// on any thread; the source that reads it lives on the main thread and reports every queued event.
// It stays bound to the directory that was opened, even after that directory is renamed or deleted.
class FolderEvents {
public:
    enum class Kind {
        Created,           // a new entry: a file, directory, link or other node
        Modified,          // data written to a file
        ClosedWrite,       // a file opened for writing was closed
        MovedIn,           // renamed into the folder
        MovedOut,          // renamed out of the folder (or away from this name)
        Deleted,           // removed from the folder
        AttributesChanged, // permissions, times, extended attributes, link count
        FolderGone,        // the folder itself was deleted, renamed or unmounted
        Overflow,          // the kernel dropped events; anything may have changed
    };
    struct Event {
        Kind kind;
        QByteArray name; // the entry's name as stored on disk; empty for the folder itself and overflow
        bool isDirectory = false;
    };
    using Handler = std::function<void(const Event&)>;

    // An inotify descriptor watching `folder`, or -1 when it cannot be watched (missing, not a directory,
    // not readable). Any thread.
    static int open(const QString& folder);
    // Closes a descriptor from `open` that is not going to be armed.
    static void discard(int fd);

    // Takes ownership of `fd` (from `open`) and reports its events to `handler`. Main thread.
    FolderEvents(int fd, Handler handler);
    ~FolderEvents(); // cancels
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    // Stops reporting and closes the descriptor. Safe from inside the handler.
    void cancel();
    bool isCancelled() const { return fd_ < 0; }

private:
    void readEvents();

    int fd_;
    Handler handler_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool reading_ = false;
    // Lets readEvents notice that the handler cancelled or destroyed this source.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pegwillow
