#include "editor/EditorResultStore.h"

#include "intake/Inbox.h"
#include "media/ImageLimits.h"
#include "platform/FileDescriptor.h"
#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTextBoundaryFinder>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pegwillow::EditorResultStore {

namespace {

using Fd = FileDescriptor;

// The private folder the result is written in; it and the file in it go when the save ends, whatever the
// outcome. A failed removal is left alone: the name is unique and hidden.
class TemporaryFolder {
public:
    TemporaryFolder(int dirFd, QByteArray name)
        : dirFd_(dirFd)
        , name_(std::move(name)) {}
    ~TemporaryFolder() {
        auto& calls = ImageCopy::systemCalls();
        if (fd_ >= 0) {
            calls.unlinkat(fd_, QFile::encodeName(temporaryFileName).constData(), 0);
            ::close(fd_);
        }
        calls.unlinkat(dirFd_, name_.constData(), AT_REMOVEDIR);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    bool open() {
        fd_ = ::openat(dirFd_, name_.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        return fd_ >= 0;
    }
    int fd() const { return fd_; }

private:
    int dirFd_;
    QByteArray name_;
    int fd_ = -1;
};

QString uuidText() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// 0, or the error number.
int writeAll(int fd, const QByteArray& data) {
    for (qsizetype written = 0; written < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + written, static_cast<size_t>(data.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        written += n;
    }
    return 0;
}

bool decodes(const QString& path) {
    QImageReader reader(path);
    reader.setAllocationLimit(ImageLimits::allocationLimitMiB);
    return !reader.read().isNull();
}

ImageCopyFailure verification() {
    return ImageCopyFailure(ImageCopyError::verification);
}

} // namespace

QString baseName(const QString& source) {
    const QString name = QFileInfo(source).completeBaseName();
    if (name.toUtf8().size() <= maxBaseNameBytes)
        return name.isEmpty() ? fallbackName : name;
    // The longest run of whole characters from the start that fits: what removing characters from the end
    // one by one leaves.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    qsizetype fits = 0;
    qsizetype bytes = 0;
    for (qsizetype at = graphemes.toNextBoundary(); at > 0; at = graphemes.toNextBoundary()) {
        bytes += name.mid(fits, at - fits).toUtf8().size();
        if (bytes > maxBaseNameBytes)
            break;
        fits = at;
    }
    return fits == 0 ? fallbackName : name.left(fits);
}

QString destination(const QString& source) {
    return Paths::inbox() + "/" + baseName(source) + separator + uuidText() + extension;
}

SaveResult save(const QByteArray& png, const QString& destination) {
    try {
        const QFileInfo target(destination);
        const QString folder = target.path();
        const QByteArray destinationName = QFile::encodeName(target.fileName());
        if (const int error = Inbox::createFolder(folder))
            return ImageCopyFailure::posix(error);
        Fd dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0)
            return ImageCopyFailure::posix(errno);

        auto& calls = ImageCopy::systemCalls();
        const QString temporaryName = temporaryPrefix + uuidText();
        if (calls.mkdirat(dir.get(), QFile::encodeName(temporaryName).constData(), 0700) != 0)
            return verification();
        TemporaryFolder temporary(dir.get(), QFile::encodeName(temporaryName));
        if (!temporary.open())
            return verification();

        const QByteArray fileName = QFile::encodeName(temporaryFileName);
        Fd file(
            ::openat(temporary.fd(), fileName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (file.get() < 0)
            return ImageCopyFailure::posix(errno);
        if (const int error = writeAll(file.get(), png))
            return ImageCopyFailure::posix(error);
        // On disk before it gets its name, so that a power cut never leaves an empty or partial result.
        if (calls.fsync(file.get()) != 0 || file.close() != 0)
            return ImageCopyFailure::posix(errno);

        if (!decodes(folder + "/" + temporaryName + "/" + temporaryFileName))
            return verification();

        if (ImageCopy::moveExclusive(temporary.fd(), fileName, dir.get(), destinationName) != 0)
            return verification();
        if (calls.fsync(dir.get()) != 0)
            return ImageCopyFailure::posix(errno);

        const std::optional<ExportFileSnapshot> snapshot = ExportFileSnapshot::read(destination);
        if (!snapshot)
            return verification();
        return ImageCopyResult{destination, *snapshot, std::nullopt};
    } catch (const ImageCopyFailure& failure) {
        return failure;
    }
}

} // namespace pegwillow::EditorResultStore
