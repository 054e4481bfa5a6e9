#pragma once

#include "export/ExportCaptureFilter.h"
#include "export/ImageCopy.h"
#include "export/SaveDirectoryMemory.h"
#include "export/SavePanel.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace pegwillow {

class WorkQueue;

// "Save a copy": a save panel picks folder and name, the safe copy writes the file, and the capture filter
// keeps the program from hanging its own copy. One save at a time. Main thread only.
class ImageExport final : public SavePanelDelegate {
public:
    // The windows the flow shows; tests give it fakes.
    struct Windows {
        std::function<std::unique_ptr<SavePanel>()> makePanel = &SavePanel::make;
        std::function<void(const QString& message, const QString& informativeText)> alert = &runAlert;
    };

    ImageExport(ExportCaptureFilter& captures, SaveDirectoryMemory directories, Windows windows,
                WorkQueue& background);
    ~ImageExport() override;
    ImageExport(const ImageExport&) = delete;
    ImageExport& operator=(const ImageExport&) = delete;

    static ImageExport& shared();
    static void setShared(ImageExport* flow); // nullptr: the process's own

    ExportCaptureFilter& captures;
    // A save ended: the written copy (absent on failure) and the captures held back while it was written.
    std::function<void(const std::optional<QString>& destination, const QStringList& held)> onFinished =
        [](const std::optional<QString>&, const QStringList&) {};

    void present(const QString& source);

    QString userEnteredFilename(SavePanel& sender, const QString& filename, bool confirmed) override;
    void validate(SavePanel& sender, const QString& url) override;

    bool busy() const { return busy_; }
    SavePanel* panel() const { return panel_.get(); }
    const std::optional<QString>& source() const { return source_; }

private:
    struct Attempt {
        QString url;
        std::optional<ExportFileSnapshot> snapshot;
    };

    void showPanel();
    void openPanel(const QString& source, const std::optional<QString>& directory);
    void save(const QString& url);
    void reset();
    void showError(const ImageCopyFailure& error);

    std::unique_ptr<SavePanel> panel_;
    std::optional<QString> source_;
    std::optional<QString> validatedURL_;
    std::optional<ExportFileSnapshot> validatedTarget_;
    std::optional<Attempt> attempt_;
    std::optional<ImageCopyFailure> attemptError_;
    bool busy_ = false;
    SaveDirectoryMemory directories_;
    Windows windows_;
    WorkQueue& background_;
    // Background steps and the panel's completion hold this weakly.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pegwillow
