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

    // Whether the capture is dealt with: hung now, on the line already, or not one to hang. False when no
    // thumbnail could be made, as for a file still incomplete.
    bool hangCapture(const QString& url, bool fromSystemFolder);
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
    // What a folder's watcher does when something changed in it.
    std::function<void()> folderChanged(const QString& folder);

    std::unique_ptr<Line> line_;
    LinePanel* panel_ = nullptr;       // created at launch, never destroyed before the controller
    QPointer<LineView> lineView_;      // the panel's content
    StatusMenu* statusMenu_ = nullptr; // a child of the controller, created at launch
    // The flight picture decoded together with the card's thumbnail, until the flight asks for it.
    QHash<QUuid, QImage> flightImages_;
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
