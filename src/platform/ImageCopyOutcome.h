#pragma once

#include "platform/FileSnapshot.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

namespace pegwillow {

// The identity and version of a regular file, taken without following symbolic links. Equal snapshots
// taken at two moments mean the same file, unchanged in between.
struct ExportFileSnapshot : FileSnapshot {
    bool operator==(const ExportFileSnapshot&) const = default;

    // Nothing when no file exists at the path; throws ImageCopyFailure (notRegular, or the POSIX error).
    static std::optional<ExportFileSnapshot> read(const QString& url);
};

// The copy's own failures; errorDescription gives the user-facing text.
enum class ImageCopyError {
    sameFile,
    extensionChanged,
    sourceChanged,
    destinationChanged,
    notRegular,
    verification
};

QString errorDescription(ImageCopyError error);

// What the copy throws: one of its own failures (domain "ImageCopyError"), a system error (domain "POSIX",
// the error number as code) or the recovery error that names a kept backup (domain "ImageExport", code 1).
// The editor's stored image fails and succeeds in the same terms.
class ImageCopyFailure : public std::exception {
public:
    explicit ImageCopyFailure(ImageCopyError error);
    static ImageCopyFailure posix(int errorNumber);
    // The first failure's text followed by where the replaced file was kept.
    static ImageCopyFailure recovery(const ImageCopyFailure& first, const QString& backup);

    QString domain() const { return domain_; }
    int code() const { return code_; }
    QString errorDescription() const { return description_; }
    std::optional<ImageCopyError> error() const { return error_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    ImageCopyFailure(QString domain, int code, QString description);
    QString domain_;
    int code_ = 0;
    QString description_;
    std::optional<ImageCopyError> error_;
    QByteArray utf8_;
};

struct ImageCopyResult {
    QString destination; // absolute file path of the written copy
    ExportFileSnapshot snapshot;
    std::optional<QString> warning;
};

} // namespace pegwillow
