#pragma once

#include "platform/FolderEvents.h"
#include "platform/Time.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace pegwillow {

// Watches one folder and reports, oldest first, each file in it that is a new capture. Folder events
// trigger a debounced rescan; the rescan lists the whole folder in the background and compares the
// listing with the previous one by path. Nothing in the folder is ever modified.
class ScreenshotWatcher : public std::enable_shared_from_this<ScreenshotWatcher> {
public:
    // What one background listing found, as full paths: every visible entry (in no particular order), the
    // captures among them oldest first, and those of the captures created before the watcher.
    struct Listing {
        QStringList all;
        QStringList older;
        QStringList candidates;
    };

    // `folder` absent: the system screenshot folder. Creation does not start watching.
    static std::shared_ptr<ScreenshotWatcher> create(std::optional<QString> folder, bool anyImage,
                                                     std::function<void(const QString& path)> onNew,
                                                     std::function<void()> onChange);
    ~ScreenshotWatcher();
    ScreenshotWatcher(const ScreenshotWatcher&) = delete;
    ScreenshotWatcher& operator=(const ScreenshotWatcher&) = delete;

    void start();
    // Pending and running work is abandoned; `known` is kept, so a later start reports what appeared.
    void stop();

    const QString& folder() const { return folder_; }
    bool onlyTaggedScreenshots() const { return onlyTaggedScreenshots_; }
    bool acceptsRecordings() const { return acceptsRecordings_; }

    // The background half of a scan (public for the benchmark). Reads only fixed fields, so it may run on
    // any thread.
    Listing listFolder() const;

    // The folder in which the system saves screenshots.
    static QString screenshotFolder();
    static const QSet<QString>& imageExtensions();

private:
    ScreenshotWatcher(QString folder, bool anyImage, std::function<void(const QString&)> onNew,
                      std::function<void()> onChange);

    void watch(int fd);
    void handle(const FolderEvents::Event& event);
    void scheduleScan();
    void refresh();
    void adopt(const Listing& listing);
    enum class FileKind { image, recording, other };
    static FileKind kindOf(const QString& path); // by the extension, whatever its case
    bool isCandidate(FileKind kind, const QString& path) const;

    const QString folder_;
    const bool onlyTaggedScreenshots_;
    const bool acceptsRecordings_;
    std::optional<QSet<QString>> known_;
    std::unique_ptr<FolderEvents> source_;
    Cancellable pending_;
    bool starting_ = false;
    bool listing_ = false;
    bool missed_ = false;
    bool stopped_ = false;
    std::function<void(const QString&)> onNew_;
    std::function<void()> onChange_;
    const Seconds launchDate_;
    // Files being written in place (created, then filled): held back until they are closed, so a capture
    // is never reported half written and never lost because a scan saw it unfinished.
    QSet<QString> writing_;
};

// Whether the file carries the system screen-capture marker.
bool isSystemScreenshot(const QString& path);

} // namespace pegwillow
