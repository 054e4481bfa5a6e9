#pragma once

#include <QAction>
#include <QFileDialog>
#include <QIcon>
#include <QKeySequence>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QSystemTrayIcon;

namespace pegwillow {

// The tray icon and its menu, which holds every setting. The menu is rebuilt each time it opens, so it
// always shows the stored values. Also the one-time inbox offer, the extra-folder chooser and the
// start-at-login switch.
class StatusMenu : public QObject {
    Q_OBJECT
public:
    // The stored global shortcut as the menu shows it.
    struct ShownShortcut {
        QString display;       // "⌃⌥T"
        QString key;           // the key's character, lower-cased
        quint64 modifiers = 0; // Shift 0x20000, Control 0x40000, Option 0x80000, Command 0x100000
        QString inUse;         // what the shortcut row says when the desktop refused it; empty when it works
    };
    // What the menu asks of the controller. A hook left empty does nothing; an empty query answers
    // neutrally (line hidden and empty, no shortcut, no folder).
    struct Controller {
        std::function<bool()> isRevealed;
        std::function<void()> toggle;
        std::function<int()> liveCount;
        std::function<void()> clearLine;
        std::function<void()> trimLine;
        std::function<void()> reloadThumbnails;
        std::function<void()> placePanel; // again, on the screen it is on
        std::function<void()> updateCapacity;
        std::function<void()> refresh;
        std::function<void()> startWatcher;
        std::function<QString()> screenshotsFolder;
        std::function<void()> applyInbox;
        std::function<void()> restoreInbox;
        std::function<void(bool run)> runClipboardWatcher;
        std::function<std::optional<ShownShortcut>()> shortcut;
        std::function<void()> changeShortcut;
        std::function<void()> quit;
        std::function<void()> findCapture;
        std::function<void(bool on)> searchCaptures;
        std::function<void()> forgetIndex;
    };

    explicit StatusMenu(Controller controller, QObject* parent = nullptr);
    ~StatusMenu() override;

    void setUpStatusItem();
    void updateStatusIcon();
    void menuNeedsUpdate();
    void offerInbox();
    // The offer's explanation, true for the tools of this desktop.
    static QString inboxOfferText();
    void chooseExtraFolder();
    // A folder chosen in the chooser: it joins the list unless three are listed or it is listed already.
    void addExtraFolder(const QString& folder);
    void setClipboard(bool enabled);
    void toggleLaunchAtLogin();

    // The product page with this build's version and the user's language.
    static QUrl updatesURL();
    static QUrl productPage(); // a build setting
    static QUrl updatesURL(const QUrl& page, const QString& version, const QStringList& uiLanguages);
    static QString displayName(const QString& folder);
    // What the first row shows for the stored shortcut: nothing unless `key` is one character.
    static QKeySequence keyEquivalent(const QString& key, quint64 modifiers);
    static QIcon statusIcon(bool filled);
    static QString statusToolTip(bool filled);

    QSystemTrayIcon* statusItem() const { return statusItem_; }
    QMenu* menu() const { return menu_.get(); }
    // The windows while they are open.
    QFileDialog* folderChooser() const { return folderChooser_; }
    QMessageBox* inboxOffer() const { return inboxOffer_; }
    QMessageBox* loginAlert() const { return loginAlert_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* addItem(QMenu* menu, const QString& title, std::function<void()> action);
    QMenu* addSubmenu(QMenu* menu, const QString& title);
    QAction* addSwitch(QMenu* menu, const QString& title, const QString& key, bool tickedWhen,
                       std::function<void()> after = {});
    void addFolderItems(QMenu* menu);
    void switchInbox();
    void keepOnLine(std::optional<int> count);
    void removeExtraFolder(const QString& folder);
    void showMenuAt(const QPoint& position);

    Controller controller_;
    QSystemTrayIcon* statusItem_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    // Items and submenus of the current build; the next build deletes them.
    std::vector<QPointer<QObject>> built_;
    QPointer<QFileDialog> folderChooser_;
    QPointer<QMessageBox> inboxOffer_;
    QPointer<QMessageBox> loginAlert_;
};

} // namespace pegwillow
