#include "editor/EditorResultStore.h"

#include "media/ImageLimits.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTextBoundaryFinder>
#include <QUuid>

namespace pegwillow::EditorResultStore {

namespace {

QString uuidText() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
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
    using Step = SafeFileFailure::Step;
    try {
        const QFileInfo target(destination);
        const QString folder = target.path();
        // Owner-only, as the inbox is made wherever it is missing.
        if (const int error = SafeFile::createFolder(folder, 0700))
            return ImageCopyFailure::posix(error);
        // In a private folder it and its name go when the save ends, whatever the outcome. A failed removal
        // is left alone: the name is unique and hidden.
        SafeFile::StagedFile staged(folder, QFile::encodeName(temporaryPrefix + uuidText()),
                                    QFile::encodeName(temporaryFileName));
        staged.write(png);
        // On disk before it gets its name, so that a power cut never leaves an empty or partial result.
        staged.finish();
        if (!decodes(staged.path()))
            return verification();
        try {
            staged.moveTo(QFile::encodeName(target.fileName()));
        } catch (const SafeFileFailure&) {
            return verification(); // an existing file is never touched
        }
        SafeFile::flush(staged.folder());

        const std::optional<ExportFileSnapshot> snapshot = ExportFileSnapshot::read(destination);
        if (!snapshot)
            return verification();
        return ImageCopyResult{destination, *snapshot, std::nullopt};
    } catch (const SafeFileFailure& failure) {
        if (failure.step() == Step::privateFolder)
            return verification();
        return ImageCopyFailure::posix(failure.error());
    } catch (const ImageCopyFailure& failure) {
        return failure;
    }
}

} // namespace pegwillow::EditorResultStore
