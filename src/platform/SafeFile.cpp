#include "platform/SafeFile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pegwillow {

using Step = SafeFileFailure::Step;

SafeFileFailure::SafeFileFailure(Step step, int error)
    : step_(step)
    , error_(error)
    , what_(description().toUtf8()) {}

QString SafeFileFailure::description() const {
    return QString::fromLocal8Bit(std::strerror(error_));
}

const char* SafeFileFailure::what() const noexcept {
    return what_.constData();
}

namespace SafeFile {

namespace {

[[noreturn]] void fail(Step step, int error = errno) {
    throw SafeFileFailure(step, error);
}

// The call, made again while a signal interrupts it.
template <typename Call> ssize_t uninterrupted(Call&& call) {
    ssize_t n;
    do
        n = call();
    while (n < 0 && errno == EINTR);
    return n;
}

bool isFolder(const QByteArray& path) {
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

SystemCalls SystemCalls::real() {
    return SystemCalls{
        [](int dirFd, const char* name, unsigned mode) { return ::mkdirat(dirFd, name, mode); },
        [](int fromDirFd, const char* from, int toDirFd, const char* to, unsigned flags) {
            return ::renameat2(fromDirFd, from, toDirFd, to, flags);
        },
        [](int fromDirFd, const char* from, int toDirFd, const char* to) {
            return ::linkat(fromDirFd, from, toDirFd, to, 0);
        },
        [](int dirFd, const char* name, int flags) { return ::unlinkat(dirFd, name, flags); },
        [](int fd) { return ::fsync(fd); },
    };
}

SystemCalls& systemCalls() {
    static SystemCalls calls = SystemCalls::real();
    return calls;
}

int createFolder(const QString& path, mode_t mode) {
    const QByteArray native = QFile::encodeName(path);
    if (isFolder(native))
        return 0;
    if (::mkdir(native.constData(), mode) == 0)
        return 0;
    if (errno == EEXIST)
        return isFolder(native) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    const QString parent = QFileInfo(path).path();
    if (parent == path)
        return ENOENT;
    if (const int error = createFolder(parent, mode))
        return error;
    if (::mkdir(native.constData(), mode) == 0 || (errno == EEXIST && isFolder(native)))
        return 0;
    return errno;
}

FileDescriptor openFolder(const QString& path) {
    FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        fail(Step::openFolder);
    return fd;
}

void writeAll(int fd, const QByteArray& bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n =
            uninterrupted([&] { return ::write(fd, bytes.constData() + done, size_t(bytes.size() - done)); });
        if (n <= 0)
            fail(Step::write, n < 0 ? errno : EIO);
        done += n;
    }
}

// copy_file_range lets the file system share or copy extents without the data crossing user space; a plain
// read/write loop covers file systems that do not offer it.
std::int64_t copyAll(int from, int to, std::int64_t size) {
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t n = uninterrupted(
            [&] { return ::copy_file_range(from, nullptr, to, nullptr, size_t(size - done), 0); });
        if (n == 0)
            return done; // the source became shorter
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
            break;
        if (n < 0)
            fail(Step::write);
        done += n;
    }
    std::vector<char> buffer(1 << 20);
    const auto chunk = [&] {
        return size_t(std::min<std::int64_t>(std::int64_t(buffer.size()), size - done));
    };
    for (ssize_t n; done < size; done += n) {
        n = uninterrupted([&] { return ::read(from, buffer.data(), chunk()); });
        if (n < 0)
            fail(Step::read);
        if (n == 0)
            break;
        writeAll(to, QByteArray::fromRawData(buffer.data(), qsizetype(n)));
    }
    return done;
}

QByteArray readAll(int fd, std::int64_t limit) {
    struct stat st {};
    // The size may change while reading; one byte more than allowed tells a file that grew too large.
    const std::int64_t hint = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? std::int64_t(st.st_size) : 0;
    QByteArray bytes(qsizetype(std::min(hint, limit) + 1), Qt::Uninitialized);
    qsizetype length = 0;
    for (;;) {
        if (length == bytes.size()) {
            if (length > limit)
                fail(Step::read, EFBIG);
            bytes.resize(qsizetype(std::min<std::int64_t>(limit + 1, std::int64_t(length) * 2 + 16384)));
        }
        const ssize_t n =
            uninterrupted([&] { return ::read(fd, bytes.data() + length, size_t(bytes.size() - length)); });
        if (n < 0)
            fail(Step::read);
        if (n == 0)
            break;
        length += n;
    }
    if (length > limit)
        fail(Step::read, EFBIG);
    bytes.truncate(length);
    return bytes;
}

void flush(int fd) {
    if (systemCalls().fsync(fd) != 0)
        fail(Step::flush);
}

void moveExclusive(int fromDirFd, const QByteArray& from, int toDirFd, const QByteArray& to) {
    auto& calls = systemCalls();
    if (calls.renameat2(fromDirFd, from.constData(), toDirFd, to.constData(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS)
        fail(Step::move);
    if (calls.linkat(fromDirFd, from.constData(), toDirFd, to.constData()) != 0)
        fail(Step::move);
    calls.unlinkat(fromDirFd, from.constData(), 0);
}

QString moveToFreeName(int fromDirFd, const QByteArray& from, const std::function<QString()>& nextPath) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString to = nextPath();
        try {
            moveExclusive(fromDirFd, from, AT_FDCWD, QFile::encodeName(to));
            return to;
        } catch (const SafeFileFailure& failure) {
            if (failure.error() != EEXIST)
                throw;
        }
    }
    fail(Step::move, EEXIST);
}

void exchange(int dirFd, const QByteArray& a, const QByteArray& b) {
    if (systemCalls().renameat2(dirFd, a.constData(), dirFd, b.constData(), RENAME_EXCHANGE) != 0)
        fail(Step::exchange);
}

bool sameVersion(const FileSnapshot& a, const FileSnapshot& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modifiedSeconds == b.modifiedSeconds && a.modifiedNanoseconds == b.modifiedNanoseconds;
}

bool isVersion(int dirFd, const QByteArray& name, const FileSnapshot& version) {
    struct stat st {};
    return ::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           sameVersion(FileSnapshot::of(st), version);
}

Replacement replace(int dirFd, const QByteArray& staged, const QByteArray& target,
                    const std::function<bool(int dirFd, const QByteArray& name)>& isConfirmed) {
    exchange(dirFd, staged, target);
    // Only a regular file is ever replaced; whatever else stood there goes back.
    struct stat aside {};
    if (::fstatat(dirFd, staged.constData(), &aside, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(aside.st_mode) &&
        isConfirmed(dirFd, staged)) {
        systemCalls().unlinkat(dirFd, staged.constData(), 0); // the old file, under the staged name
        return Replacement::replaced;
    }
    try {
        exchange(dirFd, staged, target);
        return Replacement::changed;
    } catch (const SafeFileFailure&) {
        return Replacement::changedAndKept;
    }
}

StagedFile::StagedFile(const QString& folder, const QByteArray& privateName, const QByteArray& fileName)
    : folderPath_(folder)
    , folder_(openFolder(folder))
    , privateName_(privateName)
    , name_(fileName) {
    if (systemCalls().mkdirat(folder_.get(), privateName_.constData(), 0700) != 0) {
        fail(Step::privateFolder);
    }
    privateFolder_ = FileDescriptor(
        ::openat(folder_.get(), privateName_.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (privateFolder_.get() < 0) {
        const int error = errno;
        systemCalls().unlinkat(folder_.get(), privateName_.constData(), AT_REMOVEDIR);
        fail(Step::privateFolder, error);
    }
    file_ = FileDescriptor(
        ::openat(privateFolder_.get(), name_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file_.get() < 0) {
        const int error = errno;
        systemCalls().unlinkat(folder_.get(), privateName_.constData(), AT_REMOVEDIR);
        fail(Step::create, error);
    }
}

StagedFile::StagedFile(const QString& folder, const QByteArray& pattern)
    : folderPath_(folder)
    , folder_(openFolder(folder)) {
    // mkostemp wants a path; the folder's own path is what was opened.
    QByteArray path = QFile::encodeName(folder) + '/' + pattern;
    file_ = FileDescriptor(::mkostemp(path.data(), O_CLOEXEC));
    if (file_.get() < 0)
        fail(Step::create);
    name_ = path.mid(path.lastIndexOf('/') + 1);
}

StagedFile::~StagedFile() {
    auto& calls = systemCalls();
    file_.close();
    if (!named_)
        calls.unlinkat(stagingFolder(), name_.constData(), 0);
    if (privateFolder_.get() >= 0) {
        privateFolder_.close();
        calls.unlinkat(folder_.get(), privateName_.constData(), AT_REMOVEDIR);
    }
}

QString StagedFile::path() const {
    QString path = folderPath_ + '/';
    if (!privateName_.isEmpty())
        path += QFile::decodeName(privateName_) + '/';
    return path + QFile::decodeName(name_);
}

bool StagedFile::setMode(mode_t mode) {
    return ::fchmod(file_.get(), mode) == 0;
}

void StagedFile::finish() {
    flush(file_.get());
    if (file_.close() != 0)
        fail(Step::close);
}

void StagedFile::moveTo(const QByteArray& name) {
    moveExclusive(stagingFolder(), name_, folder_.get(), name);
    named_ = true;
}

QString StagedFile::moveToFreeName(const std::function<QString()>& nextPath) {
    const QString landed = SafeFile::moveToFreeName(stagingFolder(), name_, nextPath);
    named_ = true;
    return landed;
}

Replacement StagedFile::replace(const QByteArray& target,
                                const std::function<bool(int dirFd, const QByteArray& name)>& isConfirmed) {
    const Replacement replacement = SafeFile::replace(folder_.get(), name_, target, isConfirmed);
    named_ = replacement != Replacement::changed;
    return replacement;
}

} // namespace SafeFile

} // namespace pegwillow
