#include "export/ImageCopy.h"

#include "platform/FileDescriptor.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pegwillow {

namespace {

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

ExportFileSnapshot snapshotOf(const struct stat& st) {
    return ExportFileSnapshot{FileSnapshot::of(st)};
}

[[noreturn]] void fail(ImageCopyError error) {
    throw ImageCopyFailure(error);
}

[[noreturn]] void failPosix(int errorNumber) {
    throw ImageCopyFailure::posix(errorNumber);
}

// A rename changes the status-change time, so the file moved aside is compared without it.
bool sameVersion(const ExportFileSnapshot& a, const ExportFileSnapshot& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modifiedSeconds == b.modifiedSeconds && a.modifiedNanoseconds == b.modifiedNanoseconds;
}

bool entryExists(int dirFd, const QByteArray& name) {
    struct stat st;
    return ::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

using Fd = FileDescriptor;

QString uuidText() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// copy_file_range lets the file system share or copy extents without the data crossing user space; a plain
// read/write loop covers file systems that do not offer it.
void copyData(int from, int to, std::int64_t size) {
    std::int64_t done = 0;
    bool ranged = true;
    while (ranged && done < size) {
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, static_cast<size_t>(size - done), 0);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n == 0)
            return; // the source became shorter; the size checks report it
        if (errno == EINTR)
            continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
            ranged = false;
        else
            failPosix(errno);
    }
    if (ranged)
        return;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n == 0)
            return;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failPosix(errno);
        }
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(to, buffer.data() + written, static_cast<size_t>(n - written));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                failPosix(errno);
            }
            written += w;
        }
    }
}

// Writes the staged copy: contents, permissions and times of the source, flushed to disk before the commit.
void stage(const QString& source, int stagingFd, const QByteArray& name) {
    Fd from(::open(encoded(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (from.get() < 0) {
        // Gone or swapped for a link since its snapshot was taken.
        if (errno == ENOENT || errno == ELOOP)
            fail(ImageCopyError::sourceChanged);
        failPosix(errno);
    }
    struct stat st;
    if (::fstat(from.get(), &st) != 0)
        failPosix(errno);
    if (!S_ISREG(st.st_mode))
        fail(ImageCopyError::sourceChanged);
    Fd to(::openat(stagingFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (to.get() < 0)
        failPosix(errno);
    copyData(from.get(), to.get(), st.st_size);
    ::fchmod(to.get(), st.st_mode & 0777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(to.get(), times);
    if (ImageCopy::systemCalls().fsync(to.get()) != 0)
        failPosix(errno);
    if (to.close() != 0)
        failPosix(errno);
}

// The private folder the copy is staged in; removed with whatever is left in it when the copy ends.
class StagingFolder {
public:
    StagingFolder(int dirFd, const QByteArray& name)
        : dirFd_(dirFd)
        , name_(name) {}
    ~StagingFolder() {
        auto& calls = ImageCopy::systemCalls();
        if (fd_ >= 0) {
            if (!file_.isEmpty())
                calls.unlinkat(fd_, file_.constData(), 0);
            ::close(fd_);
        }
        calls.unlinkat(dirFd_, name_.constData(), AT_REMOVEDIR);
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    void open() {
        fd_ = ::openat(dirFd_, name_.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0)
            failPosix(errno);
    }
    int fd() const { return fd_; }
    void holds(const QByteArray& file) { file_ = file; }

private:
    int dirFd_;
    QByteArray name_;
    QByteArray file_;
    int fd_ = -1;
};

ExportFileSnapshot stagedSnapshot(int stagingFd, const QByteArray& name) {
    struct stat st;
    if (::fstatat(stagingFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        fail(ImageCopyError::verification);
    return snapshotOf(st);
}

// Puts the staged copy in place of the confirmed file, keeping that file as the backup. The copy first takes
// the backup's name, then one atomic exchange swaps it with the destination, so the old file lands at the
// backup's name and no moment exists without a file at the destination. Without RENAME_EXCHANGE nothing is
// replaced: a plain rename could overwrite a file written after the last check.
void replace(int stagingFd, const QByteArray& staged, int dirFd, const QByteArray& destination,
             const QByteArray& backup) {
    auto& calls = ImageCopy::systemCalls();
    if (ImageCopy::moveExclusive(stagingFd, staged, dirFd, backup) != 0) {
        if (errno == EEXIST)
            fail(ImageCopyError::destinationChanged);
        failPosix(errno);
    }
    if (calls.renameat2(dirFd, backup.constData(), dirFd, destination.constData(), RENAME_EXCHANGE) == 0)
        return;
    const int refused = errno;
    // The copy goes back into the staging folder so that the backup's name stays free and the copy is cleaned
    // up.
    if (calls.renameat2(dirFd, backup.constData(), stagingFd, staged.constData(), RENAME_NOREPLACE) != 0)
        calls.unlinkat(dirFd, backup.constData(), 0);
    failPosix(refused);
}

} // namespace

std::optional<ExportFileSnapshot> ExportFileSnapshot::read(const QString& url) {
    struct stat st;
    if (::lstat(encoded(url).constData(), &st) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        failPosix(errno);
    }
    if (!S_ISREG(st.st_mode))
        fail(ImageCopyError::notRegular);
    return snapshotOf(st);
}

QString errorDescription(ImageCopyError error) {
    switch (error) {
    case ImageCopyError::sameFile:
        return QCoreApplication::translate("ImageCopyError", "Choose a different name or folder.");
    case ImageCopyError::extensionChanged:
        return QCoreApplication::translate("ImageCopyError", "Keep the original file extension.");
    case ImageCopyError::sourceChanged:
        return QCoreApplication::translate("ImageCopyError", "The image changed or is no longer available.");
    case ImageCopyError::destinationChanged:
        return QCoreApplication::translate("ImageCopyError",
                                           "The destination changed. Choose the file again.");
    case ImageCopyError::notRegular:
        return QCoreApplication::translate("ImageCopyError", "The destination must be a regular file.");
    case ImageCopyError::verification:
        return QCoreApplication::translate("ImageCopyError", "The saved copy could not be verified.");
    }
    return {};
}

ImageCopyFailure::ImageCopyFailure(ImageCopyError error)
    : ImageCopyFailure(QStringLiteral("ImageCopyError"), static_cast<int>(error),
                       pegwillow::errorDescription(error)) {
    error_ = error;
}

ImageCopyFailure::ImageCopyFailure(QString domain, int code, QString description)
    : domain_(std::move(domain))
    , code_(code)
    , description_(std::move(description))
    , utf8_(description_.toUtf8()) {}

ImageCopyFailure ImageCopyFailure::posix(int errorNumber) {
    return ImageCopyFailure(QStringLiteral("POSIX"), errorNumber,
                            QString::fromLocal8Bit(std::strerror(errorNumber)));
}

ImageCopyFailure ImageCopyFailure::recovery(const ImageCopyFailure& first, const QString& backup) {
    return ImageCopyFailure(QStringLiteral("ImageExport"), 1,
                            first.errorDescription() + "\n\n" +
                                QCoreApplication::translate("ImageCopy", "A recovery copy was kept at:") +
                                "\n" + backup);
}

namespace ImageCopy {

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

int moveExclusive(int fromDirFd, const QByteArray& from, int toDirFd, const QByteArray& to) {
    auto& calls = systemCalls();
    if (calls.renameat2(fromDirFd, from.constData(), toDirFd, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    if (calls.linkat(fromDirFd, from.constData(), toDirFd, to.constData()) != 0)
        return -1;
    calls.unlinkat(fromDirFd, from.constData(), 0);
    return 0;
}

QString canonicalLocation(const QString& url) {
    const QString path =
        Paths::standardized(QDir::isAbsolutePath(url) ? url : QDir::current().absoluteFilePath(url));
    const int slash = path.lastIndexOf('/');
    const QString parent = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    const QString name = path.mid(slash + 1);
    QString resolved = QFileInfo(parent).canonicalFilePath();
    if (resolved.isEmpty())
        resolved = parent;
    return Paths::standardized(resolved + "/" + name);
}

std::optional<ExportFileSnapshot> validate(const QString& source, const QString& destination) {
    if (QFileInfo(source).suffix().toLower() != QFileInfo(destination).suffix().toLower())
        fail(ImageCopyError::extensionChanged);
    const auto sourceSnapshot = ExportFileSnapshot::read(source);
    if (!sourceSnapshot)
        fail(ImageCopyError::sourceChanged);
    const auto destinationSnapshot = ExportFileSnapshot::read(destination);
    if (canonicalLocation(source) == canonicalLocation(destination) ||
        (destinationSnapshot && destinationSnapshot->device == sourceSnapshot->device &&
         destinationSnapshot->inode == sourceSnapshot->inode))
        fail(ImageCopyError::sameFile);
    return destinationSnapshot;
}

ImageCopyResult copy(const QString& source, const QString& destination,
                     const std::optional<ExportFileSnapshot>& confirmed) {
    if (validate(source, destination) != confirmed)
        fail(ImageCopyError::destinationChanged);
    const auto sourceSnapshot = ExportFileSnapshot::read(source);
    if (!sourceSnapshot)
        fail(ImageCopyError::sourceChanged);

    const QString canonical = canonicalLocation(destination);
    const QString folder = QFileInfo(canonical).path();
    const QByteArray destinationName = encoded(QFileInfo(canonical).fileName());
    const QByteArray stagedName = encoded(QFileInfo(source).fileName());
    Fd dir(::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        failPosix(errno);

    auto& calls = systemCalls();
    const QByteArray stagingName = encoded(stagingPrefix + uuidText());
    if (calls.mkdirat(dir.get(), stagingName.constData(), 0700) != 0)
        failPosix(errno);
    StagingFolder staging(dir.get(), stagingName);
    staging.open();
    staging.holds(stagedName);
    stage(source, staging.fd(), stagedName);

    if (ExportFileSnapshot::read(source) != sourceSnapshot)
        fail(ImageCopyError::sourceChanged);
    if (validate(source, destination) != confirmed)
        fail(ImageCopyError::destinationChanged);
    if (stagedSnapshot(staging.fd(), stagedName).size != sourceSnapshot->size)
        fail(ImageCopyError::verification);

    std::optional<QString> backup;
    try {
        if (!confirmed) {
            if (ImageCopy::moveExclusive(staging.fd(), stagedName, dir.get(), destinationName) != 0) {
                if (errno == EEXIST)
                    fail(ImageCopyError::destinationChanged);
                failPosix(errno);
            }
        } else {
            const QString backupName = backupPrefix + uuidText();
            backup = folder + "/" + backupName;
            if (entryExists(dir.get(), encoded(backupName)))
                fail(ImageCopyError::destinationChanged);
            replace(staging.fd(), stagedName, dir.get(), destinationName, encoded(backupName));
            // What the exchange moved aside must be the confirmed file; anything else was put there after the
            // last check and is kept, never removed with the backup.
            struct stat old;
            if (::fstatat(dir.get(), encoded(backupName).constData(), &old, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(old.st_mode) || !sameVersion(snapshotOf(old), *confirmed))
                fail(ImageCopyError::destinationChanged);
        }
        staging.holds({});
        if (calls.fsync(dir.get()) != 0)
            failPosix(errno);

        const auto written = ExportFileSnapshot::read(canonical);
        if (!written || written->size != sourceSnapshot->size)
            fail(ImageCopyError::verification);
        Fd check(::open(encoded(canonical).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (check.get() < 0 || check.close() != 0)
            failPosix(errno);

        ImageCopyResult result{destination, *written, std::nullopt};
        if (backup && calls.unlinkat(dir.get(), encoded(QFileInfo(*backup).fileName()).constData(), 0) != 0)
            result.warning =
                QCoreApplication::translate(
                    "ImageCopy", "The copy was saved, but a temporary file could not be removed:") +
                "\n" + *backup;
        return result;
    } catch (const ImageCopyFailure& failure) {
        if (backup && entryExists(dir.get(), encoded(QFileInfo(*backup).fileName())))
            throw ImageCopyFailure::recovery(failure, *backup);
        throw;
    }
}

} // namespace ImageCopy

} // namespace pegwillow
