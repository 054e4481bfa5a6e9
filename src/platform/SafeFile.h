#pragma once

#include "platform/FileDescriptor.h"
#include "platform/FileSnapshot.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <sys/types.h>

namespace pegwillow {

// The one failure of the safe file steps: the step that failed and the system's error number. Each user
// puts it in its own words.
class SafeFileFailure : public std::exception {
public:
    enum class Step {
        openFolder,    // the folder the file goes into
        privateFolder, // the private folder a file is staged in
        create,        // the staged file
        read,          // EFBIG: more than the limit
        write,
        flush,
        close,
        move,     // to the file's name; EEXIST when the name is taken
        exchange, // EINVAL where the file system refuses RENAME_EXCHANGE
    };

    SafeFileFailure(Step step, int error);
    Step step() const { return step_; }
    int error() const { return error_; }
    QString description() const; // the system's text for the error
    const char* what() const noexcept override;

private:
    Step step_;
    int error_;
    QByteArray what_;
};

namespace SafeFile {

// The system calls whose failures cannot be produced for real in a test (a file system without
// RENAME_NOREPLACE or RENAME_EXCHANGE, permissions as root, a failing flush, an undeletable file) or whose
// moment a test must act at. Each returns -1 with errno set on failure, as the system call does.
struct SystemCalls {
    std::function<int(int dirFd, const char* name, unsigned mode)> mkdirat;
    std::function<int(int fromDirFd, const char* from, int toDirFd, const char* to, unsigned flags)>
        renameat2;
    std::function<int(int fromDirFd, const char* from, int toDirFd, const char* to)> linkat;
    std::function<int(int dirFd, const char* name, int flags)> unlinkat;
    std::function<int(int fd)> fsync;

    static SystemCalls real();
};

// The calls every step below makes; tests replace them and put real() back.
SystemCalls& systemCalls();

// Makes `path` with `mode`, and its missing parents. 0, or the error number (ENOTDIR when something other
// than a folder is in the way).
int createFolder(const QString& path, mode_t mode);

// The folder, opened for the steps below; throws (openFolder).
FileDescriptor openFolder(const QString& path);

// Writes all of `bytes`, going on after short writes and interruptions; throws (write).
void writeAll(int fd, const QByteArray& bytes);
// Copies up to `size` bytes from `from` to `to`, sharing extents where the file system can; the bytes
// copied, fewer when the source became shorter. Throws (read or write).
std::int64_t copyAll(int from, int to, std::int64_t size);
// Everything left to read from `fd`, never more than `limit` bytes; throws (read; EFBIG past the limit).
QByteArray readAll(int fd, std::int64_t limit);
// On disk through the seam; throws (flush).
void flush(int fd);

// Moves a file to a name where nothing may exist yet: RENAME_NOREPLACE, or where the file system refuses
// that flag a hard link (just as exclusive) and then the old name dropped. Throws (move; EEXIST when the
// name is taken).
void moveExclusive(int fromDirFd, const QByteArray& from, int toDirFd, const QByteArray& to);
// Moves a file exclusively to the first free path `nextPath` proposes, asking again when another file
// took a name meanwhile (at most 100 times); the path it landed at. Throws (move; EEXIST when no name was
// free).
QString moveToFreeName(int fromDirFd, const QByteArray& from, const std::function<QString()>& nextPath);

// Swaps two names in one step, so that no moment exists without a file at either; never a plain
// overwriting rename. Throws (exchange).
void exchange(int dirFd, const QByteArray& a, const QByteArray& b);

// Whether two snapshots are one version of one file. A rename moves the status-change time, so a file
// moved aside is compared without it.
bool sameVersion(const FileSnapshot& a, const FileSnapshot& b);
// Whether the regular file at `name` is that version.
bool isVersion(int dirFd, const QByteArray& name, const FileSnapshot& version);

// What replace did.
enum class Replacement {
    replaced,       // the new file stands at the target; the old one is removed
    changed,        // the file moved aside was not the confirmed one; it is back, the new file at its name
    changedAndKept, // … and it could not be put back: it stands at the staged name and must be kept
};
// Exchanges `staged` with `target` (both in `dirFd`), then asks `isConfirmed` of the file moved aside. A
// file written after the last check, or anything but a regular file, is put back: the newer file wins.
// Throws (exchange).
Replacement replace(int dirFd, const QByteArray& staged, const QByteArray& target,
                    const std::function<bool(int dirFd, const QByteArray& name)>& isConfirmed);

// A new file written under a hidden name and then given its own: in a private folder of its own or beside
// its destination. What is left of it (and the private folder) goes when this goes, unless it got a name.
class StagedFile {
public:
    // `fileName` in a new private folder (0700) `privateName` inside `folder`.
    StagedFile(const QString& folder, const QByteArray& privateName, const QByteArray& fileName);
    // Beside its destination in `folder`, under a fresh name made from `pattern` ("…XXXXXX").
    StagedFile(const QString& folder, const QByteArray& pattern);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    int fd() const { return file_.get(); } // open for writing until finish()
    int folder() const { return folder_.get(); }
    int stagingFolder() const { return privateFolder_.get() >= 0 ? privateFolder_.get() : folder_.get(); }
    const QByteArray& name() const { return name_; } // in stagingFolder()
    QString path() const;

    void write(const QByteArray& bytes) { writeAll(file_.get(), bytes); }
    // False with errno set where the file system keeps no modes; the caller decides whether that matters.
    bool setMode(mode_t mode);
    // On disk and closed; throws (flush or close).
    void finish();

    // Gives the file its name; throws as moveExclusive does.
    void moveTo(const QByteArray& name);
    QString moveToFreeName(const std::function<QString()>& nextPath);
    // As SafeFile::replace, for a file staged beside `target`.
    Replacement replace(const QByteArray& target,
                        const std::function<bool(int dirFd, const QByteArray& name)>& isConfirmed);
    // Whatever stands at the staged name now stays.
    void keep() { named_ = true; }

private:
    QString folderPath_;
    FileDescriptor folder_;
    QByteArray privateName_;
    FileDescriptor privateFolder_;
    QByteArray name_;
    FileDescriptor file_;
    bool named_ = false;
};

} // namespace SafeFile

} // namespace pegwillow
