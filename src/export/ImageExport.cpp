#include "export/ImageExport.h"

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Time.h"
#include "platform/WorkQueue.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMimeDatabase>

#include <cerrno>

namespace pegwillow {

namespace {

QString translated(const char* text) {
    return QCoreApplication::translate("ImageExport", text);
}

// The title of the save flow's alerts.
const char* const saveACopy = QT_TRANSLATE_NOOP("ImageExport", "Save a copy");

QString extensionOf(const QString& path) {
    return QFileInfo(path).suffix();
}

// The extension of the file type that the type registry knows for this one; nothing for an unknown one.
std::optional<QString> allowedExtension(const QString& source) {
    const QString extension = extensionOf(source);
    if (extension.isEmpty())
        return std::nullopt;
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile("file." + extension, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return std::nullopt;
    return extension;
}

} // namespace

ImageExport::ImageExport(ExportCaptureFilter& captures, SaveDirectoryMemory directories, Windows windows,
                         WorkQueue& background)
    : captures(captures)
    , directories_(std::move(directories))
    , windows_(std::move(windows))
    , background_(background) {}

ImageExport::~ImageExport() = default;

namespace {
ImageExport* installedExport = nullptr;
} // namespace

ImageExport& ImageExport::shared() {
    if (installedExport)
        return *installedExport;
    // Never destroyed: its panel is a window, which must not outlive the application object.
    static auto* instance = new ImageExport(ExportCaptureFilter::standard(), SaveDirectoryMemory::standard(),
                                            Windows{}, WorkQueue::global());
    return *instance;
}
void ImageExport::setShared(ImageExport* flow) {
    installedExport = flow;
}

void ImageExport::present(const QString& source) {
    if (busy_) {
        // One save at a time: the open panel comes forward instead.
        if (panel_)
            panel_->bringToFront();
        return;
    }
    busy_ = true;
    source_ = source;
    showPanel();
}

void ImageExport::showPanel() {
    if (!source_)
        return reset();
    const QStringList candidates = directories_.candidates();
    std::weak_ptr<bool> alive = alive_;
    background_.async([this, alive, candidates, source = *source_] {
        std::optional<QString> directory = SaveDirectoryMemory::resolve(candidates);
        MainQueue::shared().async([this, alive, directory = std::move(directory), source] {
            if (alive.expired() || !busy_ || source_ != source)
                return;
            openPanel(source, directory);
        });
    });
}

void ImageExport::openPanel(const QString& source, const std::optional<QString>& directory) {
    Defaults& defaults = directories_.defaults();
    defaults.set("NSNavPanelExpandedStateForSaveMode", true);
    defaults.set("NSNavPanelExpandedStateForSaveMode2", true);

    panel_ = windows_.makePanel();
    validatedURL_.reset();
    validatedTarget_.reset();
    attempt_.reset();
    attemptError_.reset();
    panel_->delegate = this;

    SavePanelConfiguration configuration;
    configuration.title = translated(QT_TRANSLATE_NOOP("ImageExport", "Save As"));
    configuration.message = translated(QT_TRANSLATE_NOOP(
        "ImageExport", "Save a copy. The original file and the photo on the line are kept."));
    configuration.prompt = translated(QT_TRANSLATE_NOOP("ImageExport", "Save"));
    configuration.directory = directory;
    configuration.nameFieldValue = QFileInfo(source).fileName();
    configuration.allowedExtension = allowedExtension(source);

    std::weak_ptr<bool> alive = alive_;
    SavePanel* shown = panel_.get();
    panel_->begin(configuration, [this, alive, shown](bool accepted, std::optional<QString> url) {
        if (alive.expired() || panel_.get() != shown)
            return;
        panel_->orderOut();
        if (accepted && url)
            save(*url);
        else
            reset();
    });
}

QString ImageExport::userEnteredFilename(SavePanel& sender, const QString& filename, bool confirmed) {
    if (!confirmed || !source_)
        return filename;
    const std::optional<QString> folder = sender.directoryURL();
    if (!folder)
        return filename;
    QString name = filename;
    const QString extension = extensionOf(*source_);
    if (extensionOf(name).isEmpty() && !extension.isEmpty())
        name += '.' + extension;
    const QString destination = *folder + '/' + name;
    attempt_.reset();
    attemptError_.reset();
    try {
        std::optional<ExportFileSnapshot> snapshot = ImageCopy::validate(*source_, destination);
        attempt_ = Attempt{Paths::canonicalLocation(destination), snapshot};
    } catch (const ImageCopyFailure& failure) {
        attemptError_ = failure;
    }
    return name;
}

void ImageExport::validate(SavePanel&, const QString& url) {
    if (!source_)
        throw ImageCopyFailure(ImageCopyError::sourceChanged);
    if (attemptError_)
        throw *attemptError_;
    validatedTarget_ = ImageCopy::validate(*source_, url);
    validatedURL_ = Paths::canonicalLocation(url);
    // Only the very file the user confirmed, in the state it had then.
    if (!attempt_ || attempt_->url != *validatedURL_ || attempt_->snapshot != validatedTarget_)
        throw ImageCopyFailure(ImageCopyError::destinationChanged);
}

void ImageExport::save(const QString& url) {
    if (!source_)
        return reset();
    std::optional<ExportFileSnapshot> confirmed;
    try {
        confirmed = ImageCopy::validate(*source_, url);
    } catch (const ImageCopyFailure& failure) {
        showError(failure);
        return showPanel();
    }
    if (!validatedURL_ || Paths::canonicalLocation(url) != *validatedURL_ || confirmed != validatedTarget_) {
        showError(ImageCopyFailure(ImageCopyError::destinationChanged));
        return showPanel();
    }

    captures.begin(url);
    std::weak_ptr<bool> alive = alive_;
    background_.async([this, alive, source = *source_, url, confirmed] {
        std::optional<ImageCopyResult> result;
        std::optional<ImageCopyFailure> failure;
        try {
            result = ImageCopy::copy(source, url, confirmed);
        } catch (const ImageCopyFailure& f) {
            failure = f;
        } catch (const std::exception&) {
            failure = ImageCopyFailure::posix(EIO);
        }
        MainQueue::shared().async(
            [this, alive, url, result = std::move(result), failure = std::move(failure)] {
                if (alive.expired())
                    return;
                if (!result) {
                    const QStringList held = captures.finish(url, std::nullopt);
                    onFinished(std::nullopt, held);
                    showError(*failure);
                    return reset();
                }
                directories_.remember(result->destination);
                const QStringList held = captures.finish(url, result);
                onFinished(result->destination, held);
                if (result->warning)
                    windows_.alert(translated(saveACopy), *result->warning);
                reset();
            });
    });
}

void ImageExport::showError(const ImageCopyFailure& error) {
    Log::error(QStringLiteral("Could not export image: %1").arg(error.errorDescription()));
    windows_.alert(translated(saveACopy), error.errorDescription());
}

void ImageExport::reset() {
    if (panel_)
        panel_->delegate = nullptr;
    panel_.reset();
    source_.reset();
    validatedURL_.reset();
    validatedTarget_.reset();
    attempt_.reset();
    attemptError_.reset();
    busy_ = false;
}

} // namespace pegwillow
