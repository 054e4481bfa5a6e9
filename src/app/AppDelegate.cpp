#include "app/AppDelegate.h"

#include "intake/ScreenshotWatcher.h"
#include "line/Layout.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/TerminationSignals.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QScreen>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace pegwillow {

AppDelegate::AppDelegate()
    : line_(std::make_unique<Line>()) {
    exitProcess = [](int status) {
        std::fflush(nullptr);
        // Nothing else is torn down on a signal: settings are written synchronously and atomically.
        ::_exit(status);
    };
}

AppDelegate::~AppDelegate() {
    if (watcher_)
        watcher_->stop();
    if (safetyWatcher_)
        safetyWatcher_->stop();
    for (auto& w : folderWatchers_)
        w->stop();
}

void AppDelegate::applicationDidFinishLaunching() {
    placeOnScreen(std::nullopt);
    updateCapacity();
    restoreSettingsOnTermination();
    startWatcher();

    line_->onFall = [self = QPointer<AppDelegate>(this)](const Pegged& item) {
        if (self)
            self->fall(item);
    };
    itemsSubscription_ =
        connect(line_.get(), &Line::itemsChanged, this, &AppDelegate::itemsChanged, Qt::QueuedConnection);

    if (line_->liveCount() > 0)
        comeDown(std::nullopt);

    observeScreens();

    Defaults& defaults = Defaults::standard();
    if (!defaults.boolean("welcomed")) {
        defaults.set("welcomed", true);
        keepOpen_ = true;
        wanted_ = true;
        refresh();
        reveal(true, 0);
        MainQueue::shared().after(5.0, [self = QPointer<AppDelegate>(this)] {
            if (!self || self->line_->liveCount() != 0)
                return;
            self->keepOpen_ = false;
            self->wanted_ = false;
            self->refresh();
        });
    }
    Log::notice(QStringLiteral("Pegwillow is running"));
}

void AppDelegate::applicationWillTerminate() {
    // The screenshot settings are handed back here once inbox mode exists.
}

void AppDelegate::observeScreens() {
    auto replace = [self = QPointer<AppDelegate>(this)] {
        if (!self)
            return;
        self->placeOnScreen(std::nullopt);
        self->updateCapacity();
    };
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    auto watchScreen = [this, replace](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, replace);
        connect(screen, &QScreen::availableGeometryChanged, this, replace);
    };
    for (QScreen* s : QGuiApplication::screens())
        watchScreen(s);
    connect(app, &QGuiApplication::screenAdded, this, [watchScreen, replace](QScreen* s) {
        watchScreen(s);
        replace();
    });
    connect(app, &QGuiApplication::screenRemoved, this, replace);
    connect(app, &QGuiApplication::primaryScreenChanged, this, replace);
}

void AppDelegate::hangCapture(const QString& url, bool fromSystemFolder) {
    (void)fromSystemFolder; // handed to the screenshot auto-copy once it exists
    // No capture rectangle is read yet, so nothing flies and the panel stays on the pointer's screen.
    comeDown(std::nullopt);
    const std::optional<QUuid> id = line_->hang(url, false, false);
    if (!id) {
        itemsChanged();
        return;
    }
}

void AppDelegate::comeDown(std::optional<Screen> screen) {
    placeOnScreen(screen);
    updateCapacity();
    wanted_ = true;
    refresh();
    if (Defaults::standard().boolean("quietHang"))
        return;
    if (!isPresent_)
        return;
    peekUntil_ = Clock::shared().now() + 2.5;
    awaySince_.reset();
    setRevealed(true);
}

void AppDelegate::itemsChanged() {
    if (line_->liveCount() != 0 || keepOpen_)
        return;
    MainQueue::shared().after(0.7, [self = QPointer<AppDelegate>(this)] {
        if (!self || self->line_->liveCount() != 0 || self->keepOpen_)
            return;
        self->wanted_ = false;
        self->refresh();
    });
}

void AppDelegate::refresh() {
    // The full-screen block arrives with the full-screen test; until then nothing blocks.
    const bool blocked = false;
    if (!wanted_ || blocked) {
        dismiss();
    } else if (!isPresent_) {
        isPresent_ = true;
    }
    if (wanted_)
        startMouseTracking();
    else
        stopMouseTracking();
}

void AppDelegate::setRevealed(bool revealed) {
    if (revealed == isRevealed_)
        return;
    isRevealed_ = revealed;
    line_->setRevealed(revealed);
    if (revealed) {
        line_->setScroll(0);
    } else {
        // Ordering the panel out 0.3 s later arrives with the panel window.
        pinned_ = false;
        peekUntil_ = distantPast;
    }
}

void AppDelegate::reveal(bool pinned, Seconds peekFor) {
    if (!isPresent_)
        return;
    if (pinned)
        pinned_ = true;
    if (peekFor > 0)
        peekUntil_ = Clock::shared().now() + peekFor;
    awaySince_.reset();
    setRevealed(true);
}

void AppDelegate::dismiss() {
    if (!isPresent_)
        return;
    isPresent_ = false;
    setRevealed(false);
}

void AppDelegate::startMouseTracking() {}
void AppDelegate::stopMouseTracking() {}

void AppDelegate::updateCapacity() {
    const Layout::Capacity c = Layout::capacity(panelFrame_.width(), Layout::size(), Line::keepOnLine());
    line_->visibleCount = c.visibleCount;
    line_->maxItems = c.maxItems;
}

void AppDelegate::fall(const Pegged& item) {
    // The falling picture needs the panel on screen and the card's frame; it arrives with the flight.
    if (!isPresent_ || !isRevealed_ || item.flying || !panelScreen_)
        return;
}

std::optional<Screen> AppDelegate::screenUnderPointer() {
    const std::vector<Screen> screens = Screens::shared().all();
    const QPointF pointer = Pointer::shared().location();
    for (const Screen& s : screens)
        if (mouseInRect(pointer, s.frame))
            return s;
    if (auto main = Screens::shared().main())
        return main;
    if (!screens.empty())
        return screens.front();
    return std::nullopt;
}

QRectF AppDelegate::panelFrameOn(const Screen& screen) {
    const QRectF vf = screen.visibleFrame;
    const double height = Layout::panelHeight(Layout::size());
    return {vf.x(), vf.y() + vf.height() - height, vf.width(), height};
}

void AppDelegate::placeOnScreen(std::optional<Screen> screen) {
    if (!screen)
        screen = screenUnderPointer();
    if (!screen)
        return;
    panelScreen_ = screen;
    const QRectF frame = panelFrameOn(*screen);
    if (frame != panelFrame_)
        panelFrame_ = frame;
}

QStringList AppDelegate::extraFolders() {
    QStringList out;
    for (const QString& path : Defaults::standard().stringArray("extraFolders").value_or(QStringList()))
        if (Paths::isDirectory(path))
            out << path;
    return out;
}

void AppDelegate::setExtraFolders(const QStringList& folders) {
    Defaults::standard().set("extraFolders", QJsonArray::fromStringList(folders));
}

void AppDelegate::startWatcher() {
    if (watcher_)
        watcher_->stop();
    if (safetyWatcher_) {
        safetyWatcher_->stop();
        safetyWatcher_.reset();
    }
    QPointer<AppDelegate> self(this);
    auto prune = [self] {
        if (self)
            self->line_->prune();
    };
    watcher_ = ScreenshotWatcher::create(
        std::nullopt, false,
        [self](const QString& url) {
            if (self)
                self->hangCapture(url, true);
        },
        prune);
    watcher_->start();

    if (Defaults::standard().boolean("inboxEnabled")) {
        const QString desktop = Paths::standardized(Paths::desktop());
        if (Paths::standardized(watcher_->folder()) != desktop) {
            safetyWatcher_ = ScreenshotWatcher::create(
                desktop, false,
                [self](const QString& url) {
                    if (!self)
                        return;
                    Log::notice(QStringLiteral("Screenshot landed on the Desktop despite inbox mode: %1")
                                    .arg(url.section('/', -1)));
                    self->hangCapture(url, true);
                },
                prune);
            safetyWatcher_->start();
        }
    }

    for (auto& w : folderWatchers_)
        w->stop();
    folderWatchers_.clear();
    for (const QString& folder : extraFolders()) {
        const QString standard = Paths::standardized(folder);
        const bool covered = standard == Paths::standardized(watcher_->folder()) ||
                             (safetyWatcher_ && standard == Paths::standardized(safetyWatcher_->folder()));
        auto w = ScreenshotWatcher::create(
            folder, true,
            [self, covered](const QString& url) {
                if (self)
                    self->hangCapture(url, covered);
            },
            prune);
        w->start();
        folderWatchers_.push_back(std::move(w));
    }
}

void AppDelegate::restoreSettingsOnTermination() {
    // One signalfd reads all three signals; they were blocked in main before any thread started.
    auto* source = new TerminationSignals(
        [self = QPointer<AppDelegate>(this)](int) {
            if (!self)
                return;
            // Inbox mode's settings are restored here once it exists.
            self->exitProcess(0);
        },
        this);
    signalSources_.push_back(source);
}

} // namespace pegwillow
