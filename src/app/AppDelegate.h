#pragma once

#include "app/CaptureSearch.h"
#include "intake/CaptureFolders.h"
#include "line/Line.h"
#include "platform/Screens.h"
#include "platform/Time.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace pegwillow {

class ClipboardWatcher;
class FileChanges;
class ScreenshotAutoCopy;
class ShortcutController;
class LinePanel;
class LineView;
class Reveal;
class ScreenshotWatcher;
class StatusMenu;
class TerminationSignals;

// The one controller of the process: owns the line and the watchers, decides whether the line is on screen,
// and is the single road by which every new capture reaches the line.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    AppDelegate();
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    void applicationWillTerminate();

    // Whether the capture is dealt with: taken to be hung, on the line already, or not one to hang. False
    // when it is no picture at all. Its pictures are decoded off the main thread and it hangs after every
    // capture that arrived before it; `done` then says whether it was dealt with (false when no thumbnail
    // could be made, as for a file still incomplete).
    using HangDone = std::function<void(bool dealtWith)>;
    bool hangCapture(const QString& url, bool fromSystemFolder, HangDone done = {});
    // Captures waiting for their pictures or for an earlier capture to hang.
    int waitingCount() const { return int(waiting_.size()); }
    void comeDown(std::optional<Screen> screen);
    void itemsChanged();
    void fall(const Pegged& item);
    void refresh();
    void updateCapacity();
    // Watches every folder captures appear in now; watchers whose folder is unchanged keep running.
    void startWatcher();
    void restoreSettingsOnTermination();
    // Watches follow the tools' settings files while running.
    void followToolSettings();

    // Takes the panel off the screen, and the shortcut's show-or-hide.
    void dismiss();
    void toggle();
    // The line sliding into view and out, and the pointer tracking that decides it; exists from launch.
    Reveal& reveal() const { return *reveal_; }

    // The on-screen rectangle (global space) of an item's card, and the arrival flight onto it.
    std::optional<QRectF> cardFrame(const QUuid& id) const;
    void fly(const QUuid& id, const QRectF& from);

    LinePanel* panel() const { return panel_; }

    Line& line() { return *line_; }
    bool isPresent() const { return isPresent_; }
    bool wanted() const { return wanted_; }
    bool keepOpen() const { return keepOpen_; }
    // The watcher of the folder that stands for all (the one the menu opens).
    ScreenshotWatcher* watcher() const;
    ClipboardWatcher* clipboardWatcher() const { return clipboardWatcher_.get(); }
    // One watcher per folder the system's captures appear in.
    struct CaptureWatcher {
        CaptureFolder folder;
        std::shared_ptr<ScreenshotWatcher> watcher;
    };
    const std::vector<CaptureWatcher>& captureWatchers() const { return captureWatchers_; }
    const std::vector<std::shared_ptr<ScreenshotWatcher>>& folderWatchers() const { return folderWatchers_; }

    // The stored extra folders that still exist, as folder paths.
    static QStringList extraFolders();
    static void setExtraFolders(const QStringList& folders);

    // The tray icon and its menu of every setting; the inbox offer made once, 1.2 s after launch.
    void setUpStatusItem();
    void offerInbox();
    StatusMenu* statusMenu() const { return statusMenu_; }

    // Finding captures by their text (on unless switched off).
    CaptureSearch& search() const { return *search_; }

    // How the process ends after a termination signal; replaced by tests.
    std::function<void(int status)> exitProcess;

private:
    void observeScreens();
    std::vector<CaptureIndexer::Folder> indexedFolders() const;
    // A capture on its way to the line; it hangs once it and every one before it are decoded.
    struct Waiting {
        QString url;
        bool fromSystemFolder = false;
        std::optional<QRectF> rect;
        HangDone done;
        bool decoded = false;
        bool skipped = false; // capacity would drop it before it showed: not decoded at all
        bool tooLarge = false;
        std::shared_ptr<const QImage> thumb;
        QImage flightImage;
        std::shared_ptr<DecodePool::Job> job;
    };
    void decoded(quint64 serial, std::shared_ptr<const QImage> thumb, QImage flight, bool tooLarge);
    void skipBeyondCapacity();
    void hangWaiting();
    void finishHang(Waiting waiting);
    // What a folder's watcher does when something changed in it.
    std::function<void()> folderChanged(const QString& folder);

    std::unique_ptr<Line> line_;
    LinePanel* panel_ = nullptr;       // created at launch, never destroyed before the controller
    QPointer<LineView> lineView_;      // the panel's content
    StatusMenu* statusMenu_ = nullptr; // a child of the controller, created at launch
    // The flight picture decoded together with the card's thumbnail, until the flight asks for it.
    QHash<QUuid, QImage> flightImages_;
    std::deque<Waiting> waiting_;    // in arrival order
    quint64 firstWaitingSerial_ = 0; // the serial of waiting_.front()
    std::shared_ptr<ClipboardWatcher> clipboardWatcher_;
    std::unique_ptr<ScreenshotAutoCopy> screenshotAutoCopy_; // copies each new screenshot to the clipboard
    std::unique_ptr<ShortcutController> shortcuts_;          // the global shortcut and its recorder
    std::vector<CaptureWatcher> captureWatchers_;
    QString primaryFolder_;
    // The screenshot tools' settings, the user's "location" and the user folders: a change moves watchers.
    std::unique_ptr<FileChanges> toolSettings_;
    std::vector<std::shared_ptr<ScreenshotWatcher>> folderWatchers_;
    std::vector<TerminationSignals*> signalSources_;
    std::unique_ptr<CaptureSearch> search_;
    QMetaObject::Connection itemsSubscription_;
    std::unique_ptr<Reveal> reveal_;
    bool isPresent_ = false;
    bool wanted_ = false;
    bool keepOpen_ = false;
};

} // namespace pegwillow
