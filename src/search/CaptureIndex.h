#pragma once

#include <QRectF>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace pegwillow {

// Which file a path names, and which version of it: equal identities mean the same unchanged file. Unlike
// FileSnapshot it leaves out the status-change time, which a rename or a new attribute moves on.
struct FileIdentity {
    std::int64_t device = 0;
    std::int64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileIdentity&) const = default;
    static std::optional<FileIdentity> of(const QString& path); // absent unless a regular file
};

// One recognised text line; the box in normalised image units, origin bottom-left, y up.
struct IndexedLine {
    QRectF box;
    QString text;
};

// The recognised text of captures, in an SQLite database with a full-text index. Not shared between threads:
// each thread opens its own; SQLite's write-ahead log lets one write while others read.
class CaptureIndex {
public:
    // $XDG_DATA_HOME/Pegwillow/index.sqlite
    static QString standardPath();

    // Opens or creates the database (mode 0600). One that is corrupt, not a database or locked beyond a
    // moment is moved aside (its name with ".broken-" and the time) and a new one made. Null only when no
    // database can be made there at all.
    static std::unique_ptr<CaptureIndex> open(const QString& path);
    // Another connection to a database its owner opened: for searching on another thread. Never moves the
    // file aside; null when it cannot be opened.
    static std::unique_ptr<CaptureIndex> openToRead(const QString& path);
    ~CaptureIndex();
    CaptureIndex(const CaptureIndex&) = delete;
    CaptureIndex& operator=(const CaptureIndex&) = delete;

    enum class Noted {
        known,    // same path, same identity: nothing to read
        added,    // new: waits to be read
        moved,    // a known file under a new path: keeps its text
        replaced, // same path, another file or version: read again
    };
    // A capture present at `path`. `capturedMs`: its creation date, milliseconds since the epoch.
    Noted note(const QString& path, const FileIdentity& identity, std::int64_t capturedMs);
    // The captures directly in `folder` whose paths are not in `present` no longer show up; they are dropped
    // for good once `purge` finds them gone long enough, unless a move names them again before.
    void missingIn(const QString& folder, const QStringList& present, std::int64_t nowMs);
    // The capture at `path` is gone.
    void missing(const QString& path, std::int64_t nowMs);
    // Those missing since before `beforeMs` are dropped with their text. Also every capture whose file no
    // longer exists, when `checkFiles`.
    void purge(std::int64_t beforeMs, bool checkFiles);

    struct Waiting {
        std::int64_t id = 0;
        QString path;
        FileIdentity identity;
    };
    // The newest capture still to read.
    std::optional<Waiting> nextWaiting();
    int waitingCount();
    // The text read from the capture, if it is still the file that was read.
    void store(const Waiting& capture, const std::vector<IndexedLine>& lines, std::int64_t nowMs);
    // Could not be read (too large, broken, not an image): never tried again while it stays unchanged.
    void storeUnreadable(const Waiting& capture, std::int64_t nowMs);

    struct Match {
        QString path;
        std::int64_t capturedMs = 0;
        QStringList lines; // those holding one of the words
    };
    // Captures whose text holds every word, newest first; a word is plain text, never query syntax. The lines
    // holding a word only `withLines`.
    std::vector<Match> find(const QStringList& words, int limit, bool withLines = true);

    struct Entry {
        QString path;
        FileIdentity identity;
        std::int64_t capturedMs = 0;
        enum class State { waiting, read, unreadable } state = State::waiting;
        std::vector<IndexedLine> lines;
        bool gone = false;
    };
    std::optional<Entry> entry(const QString& path);
    int count();

    // Whether the last write failed because the disk is full.
    bool full() const { return full_; }
    const QString& path() const { return path_; }
    // How often the database was moved aside and made again: other connections must then open anew.
    int rebuilt() const { return rebuilt_; }

    // Many notes at once go faster in one transaction.
    void begin();
    void commit();

private:
    explicit CaptureIndex(QString path);
    bool openFile();
    bool createSchema();
    sqlite3_stmt* statement(const char* sql);
    // A statement with one number to bind and no rows.
    void run(const char* sql, std::int64_t value);
    // Checks a result code; corruption closes the database, moves it aside and makes a new one.
    bool check(int code);
    void recover();
    void rollback();
    void dropText(std::int64_t id);
    void forgetRow(std::int64_t id);
    void markGone(std::int64_t id, std::int64_t nowMs);
    bool finish(const Waiting& capture, int state, const QString& lines, std::int64_t nowMs);

    QString path_;
    sqlite3* db_ = nullptr;
    std::vector<std::pair<const char*, sqlite3_stmt*>> statements_;
    bool full_ = false;
    bool owner_ = true;
    bool movable_ = false; // the last open failed for the file itself (damaged, locked)
    int rebuilt_ = 0;
};

} // namespace pegwillow
