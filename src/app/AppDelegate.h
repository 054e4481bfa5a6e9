#pragma once

#include "line/Line.h"
#include "platform/Screens.h"
#include "platform/Time.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

namespace pegwillow {

class ScreenshotWatcher;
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

    void hangCapture(const QString& url, bool fromSystemFolder);
    void comeDown(std::optional<Screen> screen);
    void itemsChanged();
    void fall(const Pegged& item);
    void refresh();
    void updateCapacity();
    void startWatcher();
    void restoreSettingsOnTermination();

    // Reveal and hide; the pointer-driven parts of these arrive with pointer tracking.
    void setRevealed(bool revealed);
    void reveal(bool pinned, Seconds peekFor);
    void dismiss();
    void startMouseTracking();
    void stopMouseTracking();

    // Where the line's panel sits: the full usable width of a screen, just below its top bar.
    static std::optional<Screen> screenUnderPointer();
    void placeOnScreen(std::optional<Screen> screen);
    static QRectF panelFrameOn(const Screen& screen);
    QRectF panelFrame() const { return panelFrame_; }
    std::optional<Screen> panelScreen() const { return panelScreen_; }

    Line& line() { return *line_; }
    bool isPresent() const { return isPresent_; }
    bool isRevealed() const { return isRevealed_; }
    bool wanted() const { return wanted_; }
    bool keepOpen() const { return keepOpen_; }
    Seconds peekUntil() const { return peekUntil_; }
    ScreenshotWatcher* watcher() const { return watcher_.get(); }
    ScreenshotWatcher* safetyWatcher() const { return safetyWatcher_.get(); }
    const std::vector<std::shared_ptr<ScreenshotWatcher>>& folderWatchers() const { return folderWatchers_; }

    // The stored extra folders that still exist, as folder paths.
    static QStringList extraFolders();
    static void setExtraFolders(const QStringList& folders);

    // How the process ends after a termination signal; replaced by tests.
    std::function<void(int status)> exitProcess;

private:
    void observeScreens();

    std::unique_ptr<Line> line_;
    QRectF panelFrame_;
    std::optional<Screen> panelScreen_;
    std::shared_ptr<ScreenshotWatcher> watcher_;
    std::shared_ptr<ScreenshotWatcher> safetyWatcher_;
    std::vector<std::shared_ptr<ScreenshotWatcher>> folderWatchers_;
    std::vector<TerminationSignals*> signalSources_;
    QMetaObject::Connection itemsSubscription_;
    bool isPresent_ = false;
    bool isRevealed_ = false;
    bool pinned_ = false;
    Seconds peekUntil_ = distantPast;
    std::optional<Seconds> awaySince_;
    bool wanted_ = false;
    bool keepOpen_ = false;
};

} // namespace pegwillow
