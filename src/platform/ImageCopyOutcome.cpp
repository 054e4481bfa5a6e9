#include "platform/ImageCopyOutcome.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace pegwillow {

std::optional<ExportFileSnapshot> ExportFileSnapshot::read(const QString& url) {
    struct stat st;
    if (::lstat(QFile::encodeName(url).constData(), &st) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw ImageCopyFailure::posix(errno);
    }
    if (!S_ISREG(st.st_mode))
        throw ImageCopyFailure(ImageCopyError::notRegular);
    return ExportFileSnapshot{FileSnapshot::of(st)};
}

// The texts keep the contexts they were translated under when the copy alone used them.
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

} // namespace pegwillow
