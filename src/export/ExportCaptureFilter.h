#pragma once

#include "platform/ImageCopyOutcome.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace pegwillow {

// Keeps the program from hanging the files it writes itself: reports of a destination are held back while it
// is written, and ignored afterwards for as long as the file stays exactly as written. Main thread only.
class ExportCaptureFilter {
public:
    ExportCaptureFilter() = default;
    ExportCaptureFilter(const ExportCaptureFilter&) = delete;
    ExportCaptureFilter& operator=(const ExportCaptureFilter&) = delete;

    // The one filter the controller, the save-as flow and the editor share.
    static ExportCaptureFilter& shared();
    static void setShared(ExportCaptureFilter* filter); // nullptr: the process's own
    // The process's own, whatever a test installed: what the long-lived flows hold.
    static ExportCaptureFilter& standard();

    void begin(const QString& url);
    bool shouldIgnore(const QString& url);
    // The write to url ended, with the copy's result or, on failure, without one. Returns the captures held
    // back meanwhile that must be hung after all.
    QStringList finish(const QString& url, const std::optional<ImageCopyResult>& result);

    QSet<QString> pending;                    // canonical locations being written now
    QSet<QString> deferred;                   // reports held back, as reported
    QHash<QString, ExportFileSnapshot> saved; // canonical location -> snapshot of the file written

private:
    static QString key(const QString& url);
};

} // namespace pegwillow
