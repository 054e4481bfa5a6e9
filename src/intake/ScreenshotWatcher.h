#pragma once

#include "platform/FolderEvents.h"
#include "platform/Time.h"

#include <QHash>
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
//
// `onNew` answers whether it could take the capture. One it could not take (a file not yet complete,
// written in two goes) is reported again once its size or modification time changed.
class ScreenshotWatcher : public std::enable_shared_from_this<ScreenshotWatcher> {
public:
    // What a file looked like when it was listed.
    struct Snapshot {
        qint64 size = -1;
        qint64 modifiedNs = 0;
        bool operator==(const Snapshot&) const = default;
    };
    // What one background listing found, as full paths: every visible entry (in no particular order), the
    // captures among them oldest first with how each looked, those of the captures created before the
    // watcher, and the captures whose names cannot be turned into a path (not valid UTF-8).
    struct Listing {
        QStringList all;
        QStringList older;
        QStringList candidates;
        QHash<QString, Snapshot> snapshots;
        QStringList unnamed;
    };
    using OnNew = std::function<bool(const QString& path)>;

    // `folder` absent: the system screenshot folder. Without `anyImage`, only marked images count in a shared
    // folder (home, the Desktop, Pictures …); recordings count in the inbox. Creation does not start
    // watching.
    static std::shared_ptr<ScreenshotWatcher> create(std::optional<QString> folder, bool anyImage,
                                                     OnNew onNew, std::function<void()> onChange);
    // A folder whose kind is known: every image counts, or only marked ones; recordings or not.
    static std::shared_ptr<ScreenshotWatcher> create(const QString& folder, bool onlyTaggedScreenshots,
                                                     bool acceptsRecordings, OnNew onNew,
                                                     std::function<void()> onChange);
    ~ScreenshotWatcher();
    ScreenshotWatcher(const ScreenshotWatcher&) = delete;
    ScreenshotWatcher& operator=(const ScreenshotWatcher&) = delete;

    void start();
    // A capture `onNew` took but could not hang after all (its picture, decoded later, failed): it is
    // reported again once it changed, as if `onNew` had refused it.
    void refuse(const QString& path);
    // Pending and running work is abandoned; `known` is kept, so a later start reports what appeared.
    void stop();

    const QString& folder() const { return folder_; }
    bool onlyTaggedScreenshots() const { return onlyTaggedScreenshots_; }
    bool acceptsRecordings() const { return acceptsRecordings_; }

    // The background half of a scan (public for the benchmark). Reads only fixed fields, so it may run on
    // any thread. Files in `known` (the previous listing) cannot be new, so only their paths are taken,
    // except for those in `recheck`.
    Listing listFolder(const std::optional<QSet<QString>>& known = std::nullopt,
                       const QSet<QString>& recheck = {}) const;

    // The folder in which the system saves screenshots.
    static QString screenshotFolder();

private:
    ScreenshotWatcher(QString folder, bool onlyTaggedScreenshots, bool acceptsRecordings, OnNew onNew,
                      std::function<void()> onChange);

    void open();
    void watch(int fd);
    // The folder is missing (or not a folder, or unreadable): wait for a change where it would appear.
    void awaitFolder();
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
    // On the nearest folder that exists above a missing one.
    std::unique_ptr<FolderEvents> appearance_;
    bool saidMissing_ = false;
    bool wentAway_ = false; // was watched, then deleted or moved away
    Cancellable pending_;
    bool starting_ = false;
    bool listing_ = false;
    bool missed_ = false;
    bool stopped_ = false;
    OnNew onNew_;
    std::function<void()> onChange_;
    const Seconds launchDate_;
    // Files being written in place (created, then filled): held back until they are closed, so a capture
    // is never reported half written and never lost because a scan saw it unfinished.
    QSet<QString> writing_;
    // Captures `onNew` took, as they were then, until the next listing.
    QHash<QString, Snapshot> taken_;
    // Captures `onNew` could not take, as they were then: a change makes them worth another report.
    QHash<QString, Snapshot> refused_;
};

// Whether the file carries the system screen-capture marker: a screenshot tool made it, as its name, its
// PNG text or its marker attribute tell, or it lies in a folder only screenshot tools write.
bool isSystemScreenshot(const QString& path);

} // namespace pegwillow
