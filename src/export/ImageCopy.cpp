#include "export/ImageCopy.h"

#include "platform/FileDescriptor.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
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

[[noreturn]] void fail(ImageCopyError error) {
    throw ImageCopyFailure(error);
}

[[noreturn]] void failPosix(int errorNumber) {
    throw ImageCopyFailure::posix(errorNumber);
}

// The safe file steps' failures in the copy's terms: a name taken meanwhile is a changed destination.
template <typename F> void translated(F&& steps) {
    try {
        steps();
    } catch (const SafeFileFailure& failure) {
        if (failure.step() == SafeFileFailure::Step::move && failure.error() == EEXIST)
            fail(ImageCopyError::destinationChanged);
        failPosix(failure.error());
    }
}

bool entryExists(int dirFd, const QByteArray& name) {
    struct stat st;
    return ::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

using Fd = FileDescriptor;

QString uuidText() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Writes the staged copy: contents, permissions and times of the source, flushed to disk before the commit.
void stage(const QString& source, SafeFile::StagedFile& staged) {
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
    SafeFile::copyAll(from.get(), staged.fd(), st.st_size); // a shorter source: the size checks report it
    staged.setMode(st.st_mode & 0777); // a file system without modes still takes the copy
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(staged.fd(), times);
    staged.finish();
}

ExportFileSnapshot stagedSnapshot(const SafeFile::StagedFile& staged) {
    struct stat st;
    if (::fstatat(staged.stagingFolder(), staged.name().constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        fail(ImageCopyError::verification);
    return ExportFileSnapshot{FileSnapshot::of(st)};
}

// Puts the staged copy in place of the confirmed file, keeping that file as the backup. The copy first takes
// the backup's name, then one atomic exchange swaps it with the destination, so the old file lands at the
// backup's name and no moment exists without a file at the destination. Without RENAME_EXCHANGE nothing is
// replaced: a plain rename could overwrite a file written after the last check.
void replace(SafeFile::StagedFile& staged, const QByteArray& destination, const QByteArray& backup) {
    const int dirFd = staged.folder();
    SafeFile::moveExclusive(staged.stagingFolder(), staged.name(), dirFd, backup);
    try {
        SafeFile::exchange(dirFd, backup, destination);
        staged.keep();
    } catch (const SafeFileFailure&) {
        // The copy goes back into the staging folder so that the backup's name stays free and the copy is
        // cleaned up.
        auto& calls = SafeFile::systemCalls();
        if (calls.renameat2(dirFd, backup.constData(), staged.stagingFolder(), staged.name().constData(),
                            RENAME_NOREPLACE) != 0)
            calls.unlinkat(dirFd, backup.constData(), 0);
        throw;
    }
}

} // namespace

namespace ImageCopy {

std::optional<ExportFileSnapshot> validate(const QString& source, const QString& destination) {
    if (QFileInfo(source).suffix().toLower() != QFileInfo(destination).suffix().toLower())
        fail(ImageCopyError::extensionChanged);
    const auto sourceSnapshot = ExportFileSnapshot::read(source);
    if (!sourceSnapshot)
        fail(ImageCopyError::sourceChanged);
    const auto destinationSnapshot = ExportFileSnapshot::read(destination);
    if (Paths::canonicalLocation(source) == Paths::canonicalLocation(destination) ||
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

    const QString canonical = Paths::canonicalLocation(destination);
    const QString folder = QFileInfo(canonical).path();
    const QByteArray destinationName = encoded(QFileInfo(canonical).fileName());
    std::optional<SafeFile::StagedFile> staging;
    translated([&] {
        staging.emplace(folder, encoded(stagingPrefix + uuidText()), encoded(QFileInfo(source).fileName()));
        stage(source, *staging);
    });
    const int dir = staging->folder();

    if (ExportFileSnapshot::read(source) != sourceSnapshot)
        fail(ImageCopyError::sourceChanged);
    if (validate(source, destination) != confirmed)
        fail(ImageCopyError::destinationChanged);
    if (stagedSnapshot(*staging).size != sourceSnapshot->size)
        fail(ImageCopyError::verification);

    std::optional<QString> backup;
    try {
        translated([&] {
            if (!confirmed) {
                staging->moveTo(destinationName);
                return;
            }
            const QString backupName = backupPrefix + uuidText();
            backup = folder + "/" + backupName;
            if (entryExists(dir, encoded(backupName)))
                fail(ImageCopyError::destinationChanged);
            replace(*staging, destinationName, encoded(backupName));
            // What the exchange moved aside must be the confirmed file; anything else was put there after the
            // last check and is kept, never removed with the backup.
            if (!SafeFile::isVersion(dir, encoded(backupName), *confirmed))
                fail(ImageCopyError::destinationChanged);
        });
        translated([&] { SafeFile::flush(dir); });

        const auto written = ExportFileSnapshot::read(canonical);
        if (!written || written->size != sourceSnapshot->size)
            fail(ImageCopyError::verification);
        Fd check(::open(encoded(canonical).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (check.get() < 0 || check.close() != 0)
            failPosix(errno);

        ImageCopyResult result{destination, *written, std::nullopt};
        if (backup &&
            SafeFile::systemCalls().unlinkat(dir, encoded(QFileInfo(*backup).fileName()).constData(), 0) != 0)
            result.warning =
                QCoreApplication::translate(
                    "ImageCopy", "The copy was saved, but a temporary file could not be removed:") +
                "\n" + *backup;
        return result;
    } catch (const ImageCopyFailure& failure) {
        if (backup && entryExists(dir, encoded(QFileInfo(*backup).fileName())))
            throw ImageCopyFailure::recovery(failure, *backup);
        throw;
    }
}

} // namespace ImageCopy

} // namespace pegwillow
