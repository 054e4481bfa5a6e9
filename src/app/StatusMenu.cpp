#include "app/StatusMenu.h"

#include "app/AppDelegate.h"
#include "items/ClosureMenuItem.h"
#include "line/Layout.h"
#include "line/Line.h"
#include "platform/Defaults.h"
#include "platform/DesktopSession.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/LoginItem.h"
#include "platform/Paths.h"
#include "platform/Workspace.h"
#include "platform/screenshots/GnomeShell.h"
#include "platform/screenshots/ScreenshotTools.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QUrlQuery>

#ifndef PEGWILLOW_UPDATES_URL
#define PEGWILLOW_UPDATES_URL "https://pegwillow.app/"
#endif
#ifndef PEGWILLOW_BUILD_FOLDER
#define PEGWILLOW_BUILD_FOLDER ""
#endif

namespace pegwillow {

namespace {

// The stored modifier flags of a shortcut.
constexpr quint64 shiftFlag = 0x20000;
constexpr quint64 controlFlag = 0x40000;
constexpr quint64 optionFlag = 0x80000;
constexpr quint64 commandFlag = 0x100000;

// The localizations the product page offers.
std::optional<QString> pageLanguage(const QStringList& uiLanguages) {
    if (uiLanguages.isEmpty())
        return std::nullopt;
    const QLocale locale(uiLanguages.first());
    switch (locale.language()) {
    case QLocale::English:
        return QStringLiteral("en");
    case QLocale::Spanish:
        return QStringLiteral("es");
    case QLocale::French:
        return QStringLiteral("fr");
    case QLocale::Japanese:
        return QStringLiteral("ja");
    case QLocale::Korean:
        return QStringLiteral("ko");
    case QLocale::Portuguese:
        if (locale.territory() == QLocale::Brazil)
            return QStringLiteral("pt-BR");
        return std::nullopt;
    case QLocale::Chinese:
        if (locale.script() == QLocale::SimplifiedHanScript)
            return QStringLiteral("zh-Hans");
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// The same shape as assets/icons/tshirt.svg, in its 24-unit box; used when the resource is not built in.
QIcon drawnShirt(bool filled) {
    QPainterPath shirt;
    shirt.moveTo(9, 3.5);
    shirt.quadTo(12, 6.5, 15, 3.5);
    for (const QPointF p : {QPointF(21.5, 6.8), QPointF(19.6, 11.2), QPointF(17.4, 10.3), QPointF(17.4, 20.5),
                            QPointF(6.6, 20.5), QPointF(6.6, 10.3), QPointF(4.4, 11.2), QPointF(2.5, 6.8)})
        shirt.lineTo(p);
    shirt.closeSubpath();
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(side / 24.0, side / 24.0);
        // The shipped icons' colours: orange edged in near-black, legible on dark and light panels.
        const QColor edge(0x1d, 0x1a, 0x17), orange(0xf5, 0xa0, 0x4a);
        painter.setPen(QPen(edge, 3.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(shirt);
        painter.setPen(QPen(orange, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(filled ? QBrush(orange) : QBrush(Qt::NoBrush));
        painter.drawPath(shirt);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

StatusMenu::StatusMenu(Controller controller, QObject* parent)
    : QObject(parent)
    , controller_(std::move(controller)) {}

StatusMenu::~StatusMenu() {
    delete statusItem_; // before the menu it shows
    menu_.reset();
    for (QPointer<QObject>& object : built_)
        delete object.data();
    delete folderChooser_.data();
    delete inboxOffer_.data();
    delete loginAlert_.data();
}

void StatusMenu::setUpStatusItem() {
    // An entry left by an earlier installation or a build folder starts this program from now on.
    const QString program = QCoreApplication::applicationFilePath();
    if (!LoginItem::isBuildProgram(program, QStringLiteral(PEGWILLOW_BUILD_FOLDER)))
        LoginItem::follow(program);
    statusItem_ = new QSystemTrayIcon(this);
    updateStatusIcon();
    menu_ = std::make_unique<QMenu>();
    menu_->setToolTipsVisible(true);
    connect(menu_.get(), &QMenu::aboutToShow, this, &StatusMenu::menuNeedsUpdate);
    menu_->installEventFilter(this);
    statusItem_->setContextMenu(menu_.get());
    // A tray shows the context menu on a right click; a left click opens it too, as a menu bar item does.
    connect(statusItem_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger)
            return;
        const QRect icon = statusItem_->geometry();
        showMenuAt(icon.isValid() ? icon.bottomLeft() + QPoint(0, 1) : QCursor::pos());
    });
    // Without a tray host the icon waits: Qt docks it as soon as a tray appears.
    statusItem_->show();
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        Log::notice(QStringLiteral(
            "No system tray is available; the line can still be shown with the global shortcut."));
}

bool StatusMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched != menu_.get() || event->type() != QEvent::KeyPress)
        return false;
    // Qt matches an action's shortcut only through a window the action's menu belongs to, and a tray menu
    // belongs to none: the open menu answers its key equivalents itself.
    const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
    for (QAction* action : menu_->actions()) {
        if (action->isEnabled() && !action->shortcut().isEmpty() && action->shortcut() == pressed) {
            menu_->hide();
            action->trigger();
            return true;
        }
    }
    return false;
}

void StatusMenu::showMenuAt(const QPoint& position) {
    if (menu_ && !menu_->isVisible())
        menu_->popup(position);
}

QIcon StatusMenu::statusIcon(bool filled) {
    const QString resource =
        filled ? QStringLiteral(":/icons/tshirt.fill.svg") : QStringLiteral(":/icons/tshirt.svg");
    QIcon icon;
    if (QFile::exists(resource))
        icon = QIcon(resource);
    if (icon.pixmap(22, 22).isNull())
        icon = drawnShirt(filled);
    // Coloured, not a mask: trays that recolour masks follow their own theme, which Qt cannot tell apart
    // from the panel's background, and a black mask vanished on dark panels.
    return icon;
}

QString StatusMenu::statusToolTip(bool filled) {
    return filled ? tr("Pegwillow, hanging copied images") : QStringLiteral("Pegwillow");
}

void StatusMenu::updateStatusIcon() {
    if (!statusItem_)
        return;
    const bool filled = Defaults::standard().boolean("clipboardEnabled");
    statusItem_->setIcon(statusIcon(filled));
    statusItem_->setToolTip(statusToolTip(filled));
}

QAction* StatusMenu::addItem(QMenu* menu, const QString& title, std::function<void()> action) {
    // Every item holds the menu weakly: the controller may be gone when a late click arrives.
    auto* item = new ClosureMenuItem(
        title,
        [self = QPointer<StatusMenu>(this), action = std::move(action)] {
            if (self && action)
                action();
        },
        nullptr);
    menu->addAction(item);
    built_.emplace_back(item);
    return item;
}

QMenu* StatusMenu::addSubmenu(QMenu* menu, const QString& title) {
    auto* submenu = new QMenu(title);
    submenu->setToolTipsVisible(true);
    menu->addMenu(submenu);
    built_.emplace_back(submenu);
    return submenu;
}

QAction* StatusMenu::addSwitch(QMenu* menu, const QString& title, const QString& key, bool tickedWhen,
                               std::function<void()> after) {
    QAction* item = addItem(menu, title, [key, after = std::move(after)] {
        Defaults& defaults = Defaults::standard();
        defaults.set(key, !defaults.boolean(key));
        if (after)
            after();
    });
    item->setCheckable(true);
    item->setChecked(Defaults::standard().boolean(key) == tickedWhen);
    return item;
}

void StatusMenu::menuNeedsUpdate() {
    if (!menu_)
        return;
    menu_->clear();
    // Later, not now: Qt may still be delivering an event to the previous build.
    for (QPointer<QObject>& object : built_)
        if (object)
            object->deleteLater();
    built_.clear();

    Defaults& defaults = Defaults::standard();
    const Controller& c = controller_;
    QMenu* menu = menu_.get();

    const bool revealed = c.isRevealed && c.isRevealed();
    QAction* toggle = addItem(menu, revealed ? tr("Hide line") : tr("Show line"), [this] {
        if (controller_.toggle)
            controller_.toggle();
    });
    const std::optional<ShownShortcut> shortcut = c.shortcut ? c.shortcut() : std::nullopt;
    // A refused shortcut is not shown beside the title as if it worked.
    if (shortcut && shortcut->inUse.isEmpty()) {
        const QKeySequence keys = keyEquivalent(shortcut->key, shortcut->modifiers);
        if (!keys.isEmpty()) {
            // Shown beside the title; the global shortcut does the work (and, while the menu is open,
            // eventFilter).
            toggle->setShortcut(keys);
            toggle->setShortcutVisibleInContextMenu(true);
        }
    }

    QAction* find = addItem(menu, tr("Find Capture…"), [this] {
        if (controller_.findCapture)
            controller_.findCapture();
    });
    find->setEnabled(!defaults.boolean("searchOff"));

    QAction* clear = addItem(menu, tr("Take everything down"), [this] {
        if (controller_.clearLine)
            controller_.clearLine();
    });
    clear->setEnabled(c.liveCount && c.liveCount() > 0);

    //: Inbox mode: Pegwillow takes over where the screenshot tools save.
    QAction* inbox = addItem(menu, tr("Handle screenshots"), [this] { switchInbox(); });
    inbox->setCheckable(true);
    inbox->setChecked(defaults.boolean("inboxEnabled"));
    inbox->setToolTip(tr("Screenshots hang instantly and do not pile up in your folders"));

    QAction* clipboard = addItem(menu, tr("Hang copied images"),
                                 [this] { setClipboard(!Defaults::standard().boolean("clipboardEnabled")); });
    clipboard->setCheckable(true);
    clipboard->setChecked(defaults.boolean("clipboardEnabled"));
    clipboard->setToolTip(tr("Images you copy hang on the line too"));

    QMenu* bringDown = addSubmenu(menu, tr("Bring the line down"));
    QAction* pointerReveal = addSwitch(bringDown, tr("When the pointer rests at the top of the screen"),
                                       "menuBarRevealOff", false);
    // Through XWayland the pointer is seen only over other X windows.
    if (DesktopSession::isWayland())
        pointerReveal->setToolTip(
            tr("In a Wayland session this works only over X11 windows; the shortcut, the "
               "tray and \"pegwillow toggle\" work everywhere"));
    addSwitch(bringDown, tr("When something new hangs"), "quietHang", false);
    addSwitch(bringDown, tr("Over full screen apps"), "showOverFullScreen", true, [this] {
        if (controller_.refresh)
            controller_.refresh();
    });

    addFolderItems(addSubmenu(menu, tr("Also watch folders")));

    QMenu* search = addSubmenu(menu, tr("Search"));
    addSwitch(search, tr("Search captures by their text"), "searchOff", false, [this] {
        if (controller_.searchCaptures)
            controller_.searchCaptures(!Defaults::standard().boolean("searchOff"));
    });
    addItem(search, tr("Forget the index"), [this] {
        if (controller_.forgetIndex)
            controller_.forgetIndex();
    });

    QMenu* keep = addSubmenu(menu, tr("Keep on line"));
    const std::optional<int> kept = Line::keepOnLine();
    QAction* asManyAsFit = addItem(keep, tr("As many as fit"), [this] { keepOnLine(std::nullopt); });
    asManyAsFit->setCheckable(true);
    asManyAsFit->setChecked(!kept);
    for (const int count : {25, 50, 100}) {
        //: How many captures the line keeps; %1 is 25, 50 or 100.
        QAction* item = addItem(keep, tr("%1 photos").arg(count), [this, count] { keepOnLine(count); });
        item->setCheckable(true);
        item->setChecked(kept == count);
    }

    //: The size of the cards on the line.
    QMenu* sizes = addSubmenu(menu, tr("Size"));
    const Layout::Size current = Layout::size();
    for (const Layout::Size size : Layout::allSizes) {
        const QString title = size == Layout::Size::small    ? tr("Small")
                              : size == Layout::Size::medium ? tr("Medium")
                                                             : tr("Large");
        QAction* item = addItem(sizes, title, [this, size] {
            if (Layout::size() == size)
                return;
            Layout::setSize(size);
            for (const auto& step :
                 {controller_.placePanel, controller_.updateCapacity, controller_.reloadThumbnails})
                if (step)
                    step();
        });
        item->setCheckable(true);
        item->setChecked(size == current);
    }

    QMenu* shortcutMenu = addSubmenu(menu, tr("Shortcut"));
    QAction* shown = addItem(shortcutMenu,
                             !shortcut                   ? tr("None")
                             : shortcut->inUse.isEmpty() ? shortcut->display
                                                         : shortcut->inUse,
                             {});
    shown->setEnabled(false);
    addItem(shortcutMenu, tr("Change Shortcut…"), [this] {
        if (controller_.changeShortcut)
            controller_.changeShortcut();
    });

    addItem(menu, tr("Open screenshots folder"), [this] {
        const QString folder = controller_.screenshotsFolder ? controller_.screenshotsFolder() : QString();
        if (!folder.isEmpty())
            Workspace::shared().openURL(QUrl::fromLocalFile(folder));
    });
    menu->addSeparator();
    addSwitch(menu, tr("Sounds"), "soundOff", false);
    QAction* login = addItem(menu, tr("Open at login"), [this] { toggleLaunchAtLogin(); });
    login->setCheckable(true);
    login->setChecked(LoginItem::isEnabled());
    addItem(menu, tr("Check for Updates…"), [] { Workspace::shared().openURL(updatesURL()); });
    menu->addSeparator();
    QAction* quit = addItem(menu, tr("Quit Pegwillow"), [this] {
        if (controller_.quit)
            controller_.quit();
    });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutVisibleInContextMenu(true);
}

void StatusMenu::addFolderItems(QMenu* menu) {
    const QStringList folders = AppDelegate::extraFolders();
    for (const QString& folder : folders) {
        QAction* item = addItem(menu, displayName(folder),
                                [folder] { Workspace::shared().openURL(QUrl::fromLocalFile(folder)); });
        item->setCheckable(true);
        item->setChecked(true);
    }
    if (!folders.isEmpty())
        menu->addSeparator();
    QAction* add = addItem(menu, tr("Add Folder…"), [this] { chooseExtraFolder(); });
    add->setEnabled(folders.size() < 3);
    if (folders.isEmpty())
        return;
    QMenu* stop = addSubmenu(menu, tr("Stop Watching"));
    for (const QString& folder : folders)
        addItem(stop, displayName(folder), [this, folder] { removeExtraFolder(folder); });
}

QString StatusMenu::displayName(const QString& folder) {
    const QString name = QFileInfo(Paths::standardized(folder)).fileName();
    return name.isEmpty() ? QStringLiteral("/") : name;
}

QKeySequence StatusMenu::keyEquivalent(const QString& key, quint64 modifiers) {
    if (key.size() != 1)
        return {};
    // Qt names a character key by its upper-case code point, as the menu shows it.
    int combination = int(key.toUpper().at(0).unicode());
    if (modifiers & controlFlag)
        combination |= Qt::CTRL;
    if (modifiers & optionFlag)
        combination |= Qt::ALT;
    if (modifiers & shiftFlag)
        combination |= Qt::SHIFT;
    if (modifiers & commandFlag)
        combination |= Qt::META;
    return QKeySequence(combination);
}

void StatusMenu::switchInbox() {
    Defaults& defaults = Defaults::standard();
    const bool wasOn = defaults.boolean("inboxEnabled");
    defaults.set("inboxEnabled", !wasOn);
    const auto& step = wasOn ? controller_.restoreInbox : controller_.applyInbox;
    if (step)
        step();
    // The Desktop safety watcher exists only in inbox mode.
    if (controller_.startWatcher)
        controller_.startWatcher();
}

void StatusMenu::keepOnLine(std::optional<int> count) {
    if (Line::keepOnLine() == count)
        return;
    Defaults::standard().set("keepOnLine", count.value_or(0));
    if (controller_.updateCapacity)
        controller_.updateCapacity();
    if (controller_.trimLine)
        controller_.trimLine();
}

void StatusMenu::setClipboard(bool enabled) {
    Defaults::standard().set("clipboardEnabled", enabled);
    if (controller_.runClipboardWatcher)
        controller_.runClipboardWatcher(enabled);
    updateStatusIcon();
}

void StatusMenu::chooseExtraFolder() {
    if (folderChooser_) {
        folderChooser_->raise();
        folderChooser_->activateWindow();
        return;
    }
    // Qt's own dialog: a desktop's native one ignores the button label.
    auto* chooser =
        new QFileDialog(nullptr, tr("New images saved to this folder will hang on the line."), Paths::home());
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setOption(QFileDialog::DontUseNativeDialog);
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOption(QFileDialog::ShowDirsOnly);
    //: The folder chooser's button: start watching the chosen folder.
    chooser->setLabelText(QFileDialog::Accept, tr("Watch"));
    chooser->setWindowModality(Qt::ApplicationModal);
    connect(chooser, &QFileDialog::fileSelected, this, &StatusMenu::addExtraFolder);
    folderChooser_ = chooser;
    // Application-modal without a nested event loop (show, not exec or open): no handler of the menu is
    // left on the stack while the menu may be rebuilt.
    chooser->show();
    chooser->raise();
    chooser->activateWindow();
}

void StatusMenu::addExtraFolder(const QString& folder) {
    if (folder.isEmpty())
        return;
    const QStringList folders = AppDelegate::extraFolders();
    if (folders.size() >= 3)
        return;
    const QString chosen = Paths::standardized(folder);
    for (const QString& listed : folders)
        if (Paths::standardized(listed) == chosen)
            return;
    AppDelegate::setExtraFolders(folders + QStringList{folder});
    if (controller_.startWatcher)
        controller_.startWatcher();
}

void StatusMenu::removeExtraFolder(const QString& folder) {
    const QString chosen = Paths::standardized(folder);
    QStringList kept;
    for (const QString& listed : AppDelegate::extraFolders())
        if (Paths::standardized(listed) != chosen)
            kept << listed;
    AppDelegate::setExtraFolders(kept);
    if (controller_.startWatcher)
        controller_.startWatcher();
}

QString StatusMenu::inboxOfferText() {
    // Only what is true here: the tools that will really save into the inbox, and GNOME Shell's fixed folder.
    QStringList redirected;
    bool gnomeShell = false;
    for (const ScreenshotTool* tool : ScreenshotTools::installed()) {
        if (tool->saveSettings())
            redirected << tool->name();
        else if (tool->id() == QLatin1String("gnome-shell") &&
                 !QStandardPaths::findExecutable("gnome-shell").isEmpty())
            gnomeShell = true;
    }
    QString text;
    if (redirected.isEmpty())
        text = tr(
            "Screenshots saved into Pegwillow's folder hang on the line the instant you take them. None of "
            "the screenshot tools here can be pointed there now, so Pegwillow keeps watching where they "
            "save.");
    else
        text = tr("%1 will save into Pegwillow's own folder, so screenshots hang on the line the instant you "
                  "take them and do not pile up in your folders.")
                   .arg(QLocale().createSeparatedList(redirected));
    if (gnomeShell)
        text += ' ' +
                tr("GNOME's own screenshot tool always saves into %1; Pegwillow keeps watching that folder.")
                    .arg(QDir::toNativeSeparators(GnomeShell().screenshotFolder().value_or(QString())));
    text +=
        ' ' + tr("Drag a capture to a folder to keep it, or discard it with the cross. You can turn this off "
                 "in Pegwillow's tray menu, and your tools' settings come back when Pegwillow quits.");
    return text;
}

void StatusMenu::offerInbox() {
    // Written first: whatever the answer, the offer is made once.
    Defaults::standard().set("inboxOffered", true);
    if (inboxOffer_)
        return;
    auto* box = new QMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Pegwillow"));
    box->setText(tr("Let Pegwillow handle your screenshots?"));
    box->setInformativeText(inboxOfferText());
    QPushButton* turnOn = box->addButton(tr("Turn on"), QMessageBox::AcceptRole);
    QPushButton* notNow = box->addButton(tr("Not now"), QMessageBox::RejectRole);
    box->setDefaultButton(turnOn);
    box->setEscapeButton(notNow);
    QIcon icon = QGuiApplication::windowIcon();
    if (icon.isNull())
        icon = statusIcon(true);
    box->setIconPixmap(icon.pixmap(64, 64));
    box->setWindowModality(Qt::ApplicationModal);
    connect(box, &QMessageBox::buttonClicked, this, [this, turnOn](QAbstractButton* button) {
        if (button != turnOn)
            return;
        Defaults::standard().set("inboxEnabled", true);
        if (controller_.applyInbox)
            controller_.applyInbox();
        if (controller_.startWatcher)
            controller_.startWatcher();
    });
    inboxOffer_ = box;
    box->show();
    box->raise();
    box->activateWindow();
}

void StatusMenu::toggleLaunchAtLogin() {
    const bool wasEnabled = LoginItem::isEnabled();
    const bool changed =
        wasEnabled ? LoginItem::disable() : LoginItem::enable(QCoreApplication::applicationFilePath());
    if (changed)
        return;
    Log::error(QStringLiteral("Could not change the login item %1").arg(LoginItem::path()));
    if (loginAlert_)
        return;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Pegwillow"),
                                tr("Could not change the login setting"), QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(tr("Check that your autostart folder can be written to and try again."));
    box->setWindowModality(Qt::ApplicationModal);
    loginAlert_ = box;
    box->show();
    box->raise();
    box->activateWindow();
}

QUrl StatusMenu::productPage() {
    return QUrl(QStringLiteral(PEGWILLOW_UPDATES_URL));
}

QUrl StatusMenu::updatesURL() {
    // The language the menus are shown in, which is the user's first only when Pegwillow speaks it.
    return updatesURL(productPage(), QCoreApplication::applicationVersion(), {Localization::shown()});
}

QUrl StatusMenu::updatesURL(const QUrl& page, const QString& version, const QStringList& uiLanguages) {
    QUrl url = page;
    if (url.path().isEmpty())
        url.setPath(QStringLiteral("/"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("update"), version);
    if (const std::optional<QString> language = pageLanguage(uiLanguages))
        query.addQueryItem(QStringLiteral("lang"), *language);
    url.setQuery(query);
    return url;
}

} // namespace pegwillow
