#include "app/AppDelegate.h"

#include "app/FullScreen.h"
#include "app/HotKey.h"
#include "app/LinePanel.h"
#include "app/Notices.h"
#include "app/Reveal.h"
#include "app/StatusMenu.h"
#include "editor/ImageEditor.h"
#include "export/ExportCaptureFilter.h"
#include "export/ImageExport.h"
#include "intake/CaptureRect.h"
#include "intake/ClipboardWatcher.h"
#include "intake/Inbox.h"
#include "intake/ScreenshotAutoCopy.h"
#include "intake/ScreenshotWatcher.h"
#include "items/GrabLayer.h"
#include "items/Markup.h"
#include "items/QuickLook.h"
#include "items/Trim.h"
#include "line/CaptureFlight.h"
#include "line/Layout.h"
#include "line/LineView.h"
#include "media/ImageScaling.h"
#include "media/MovieFile.h"
#include "media/Thumbnail.h"
#include "platform/Defaults.h"
#include "platform/FileChanges.h"
#include "platform/Log.h"
#include "platform/MarkupService.h"
#include "platform/Pasteboard.h"
#include "platform/Paths.h"
#include "platform/TerminationSignals.h"
#include "platform/WindowServer.h"
#include "platform/screenshots/ScreenshotTools.h"
#include "search/CaptureIndexer.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QJsonArray>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWheelEvent>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace pegwillow {

namespace {

// Window managers report an activation before the new window's full-screen state: a second look then.
constexpr Seconds activitySettle = 0.8;
// The inbox offer waits until the launch has settled and the tray icon is up.
constexpr Seconds inboxOfferDelay = 1.2;
// At the first launch the empty line shows itself this long, so the user sees where captures go.
constexpr Seconds welcomeDuration = 5.0;
// The panel comes down and lays the new card out before the flight aims at it.
constexpr Seconds flightDelay = 0.03;
// An emptied line stays until its last card has fallen (0.55 s).
constexpr Seconds emptyLineGrace = 0.7;
// A dismissed panel leaves the screen after the line has slid up (0.22 s) and a little more.
constexpr Seconds dismissDelay = 0.4;
// At most this many flight and fall windows at once.
constexpr std::size_t maxFlightWindows = 6;
// A new capture keeps the line down this long, wherever the pointer is.
constexpr Seconds hangPeek = 2.5;

// Tells the watcher that reported a capture when it could not be hung after all.
AppDelegate::HangDone refusal(const std::shared_ptr<std::weak_ptr<ScreenshotWatcher>>& holder,
                              const QString& url) {
    return [holder, url](bool dealtWith) {
        if (!dealtWith)
            if (auto watcher = holder->lock())
                watcher->refuse(url);
    };
}

} // namespace

AppDelegate::AppDelegate()
    : line_(std::make_unique<Line>()) {
    exitProcess = [](int status) {
        std::fflush(nullptr);
        // Nothing else is torn down on a signal: settings are written synchronously and atomically.
        ::_exit(status);
    };
    QPointer<AppDelegate> self(this);
    search_ = std::make_unique<CaptureSearch>(CaptureSearch::Hooks{
        [] { return ImageEditor::shared().current().ocrRunning || CaptureFlight::arrivingCount() > 0; },
        [self] { return self ? self->indexedFolders() : std::vector<CaptureIndexer::Folder>{}; },
        [self] {
            QStringList paths;
            if (self)
                for (const Pegged& item : self->line_->items())
                    if (!item.falling)
                        paths << item.url;
            return paths;
        },
        [self](const QString& path) {
            // Hung again as any other file, then copied like a click on its card.
            if (!self)
                return;
            self->hangCapture(path, false, [self, path](bool dealtWith) {
                if (!self || !dealtWith)
                    return;
                for (const Pegged& item : self->line_->items())
                    if (item.url == path && !item.falling)
                        self->line_->copy(item.id);
            });
        }});
}

AppDelegate::~AppDelegate() {
    for (const Waiting& waiting : waiting_)
        if (waiting.job)
            waiting.job->cancel();
    search_->stop();
    if (clipboardWatcher_)
        clipboardWatcher_->stop();
    reveal_.reset();
    delete panel_;
    toolSettings_.reset();
    for (auto& w : captureWatchers_)
        w.watcher->stop();
    for (auto& w : folderWatchers_)
        w->stop();
}

void AppDelegate::applicationDidFinishLaunching() {
    // Screenshots older than the launch are never copied.
    screenshotAutoCopy_ = std::make_unique<ScreenshotAutoCopy>();
    screenshotAutoCopy_->onFailure = [](const AutoCopyError& error) {
        Log::error(QStringLiteral("Could not automatically copy screenshot: %1").arg(error.description));
    };
    auto* view = new LineView(*line_);
    lineView_ = view;
    new GrabLayer(*line_, view); // a child of the view: each card's mouse input
    panel_ = new LinePanel(view);
    reveal_ = std::make_unique<Reveal>(*line_, *panel_,
                                       Reveal::Controller{[this] { return isPresent_; },
                                                          [this](const Screen& screen) {
                                                              if (!panel_->screen() ||
                                                                  panel_->screen()->name != screen.name) {
                                                                  panel_->placeOnScreen(screen);
                                                                  updateCapacity();
                                                              }
                                                              refresh();
                                                          }});
    panel_->placeOnScreen(std::nullopt);
    updateCapacity();
    // A list saved on a wider screen, or edited by hand, keeps only what this panel holds.
    line_->trim();
    // Inbox mode takes the screenshot settings over again at every launch while it is on.
    if (Defaults::standard().boolean("inboxEnabled"))
        Inbox::apply();
    restoreSettingsOnTermination();
    startWatcher();
    followToolSettings();
    if (!Defaults::standard().boolean("searchOff"))
        search_->start();
    // The clipboard's change count starts with the first look; later copies by anyone count from here.
    Pasteboard::shared().changeCount();
    clipboardWatcher_ = ClipboardWatcher::create([self = QPointer<AppDelegate>(this)](const QString& url) {
        if (self)
            self->hangCapture(url, false);
    });
    // The user believes each copied image was kept; a failure only logged would go unnoticed.
    clipboardWatcher_->onSaveFailed = [self = QPointer<AppDelegate>(this)](const QString& reason) {
        if (self && self->statusMenu_ && self->statusMenu_->statusItem())
            self->statusMenu_->statusItem()->showMessage(tr("Could not keep the copied image"), reason,
                                                         QSystemTrayIcon::Warning);
    };
    if (Defaults::standard().boolean("clipboardEnabled"))
        clipboardWatcher_->start();
    shortcuts_ = std::make_unique<ShortcutController>([self = QPointer<AppDelegate>(this)] {
        if (self)
            self->toggle();
    });
    shortcuts_->onRefused = [](const Shortcut& shortcut, const QString& said) {
        Notices::shortcutInUse(shortcut.display(), said);
    };
    shortcuts_->registerShortcut();
    shortcuts_->offerDesktopShortcut([](const Shortcut& shortcut, std::function<bool()> add) {
        Notices::offerGnomeShortcut(shortcut.display(), std::move(add));
    });
    setUpStatusItem();
    reveal_->watchMenuBarClicks();
    line_->handOffs.edit = [](const QString& url) { ImageEditor::shared().present(url); };
    // The edited image is on the line when it is already there (not falling) or hangs now, with the picture
    // the editor made; without one it is decoded off the main thread like any capture.
    ImageEditor::shared().onFinished =
        [self = QPointer<AppDelegate>(this)](const QString& url, std::shared_ptr<const QImage> card) {
            if (!self)
                return false;
            for (const Pegged& item : self->line_->items())
                if (item.url == url && !item.falling)
                    return true;
            if (!card)
                return self->hangCapture(url, false);
            const bool hung = self->line_->hang(url, false, false, std::move(card)).has_value();
            if (hung)
                self->search_->add(url);
            return hung;
        };
    // The editor's stored image is no new capture: its write goes through the filter the watchers ask, as the
    // save-as flow's copies do.
    ImageEditor::shared().captures = {[](const QString& url) { ExportCaptureFilter::shared().begin(url); },
                                      [](const QString& url, const std::optional<ImageCopyResult>& result) {
                                          return ExportCaptureFilter::shared().finish(url, result);
                                      }};
    line_->handOffs.quickLook = [](const QStringList& urls, int index) {
        QuickLook::shared().show(urls, index);
    };
    line_->handOffs.markup = [](const QString& url) { Markup::shared().edit(url); };
    Markup::shared().onSaved = [self = QPointer<AppDelegate>(this)](const QString& url) {
        if (self)
            self->line_->reloadThumbnail(url);
    };
    line_->handOffs.trim = [](const QString& url, QSize size) { Trim::shared().edit(url, size); };
    Trim::shared().onSaved = [self = QPointer<AppDelegate>(this)](const QString& url) {
        if (self)
            self->line_->reloadThumbnail(url);
    };
    line_->handOffs.exportCopy = [](const QString& url) { ImageExport::shared().present(url); };
    // A saved copy may have replaced a file on the line; captures held back while it was written hang now.
    ImageExport::shared().onFinished =
        [self = QPointer<AppDelegate>(this)](const std::optional<QString>& saved, const QStringList& held) {
            if (!self)
                return;
            if (saved) {
                const QString location = Paths::canonicalLocation(*saved);
                QStringList same;
                for (const Pegged& item : self->line_->items())
                    if (Paths::canonicalLocation(item.url) == location)
                        same << item.url;
                for (const QString& url : same)
                    self->line_->reloadThumbnail(url);
            }
            for (const QString& url : held)
                self->hangCapture(url, false);
        };

    panel_->onScroll = [self = QPointer<AppDelegate>(this)](QWheelEvent* event) {
        if (!self)
            return;
        // Wheel mice report whole steps: a notch of 120 eighths of a degree becomes 12 points, as a line
        // scroll.
        const QPointF delta = event->pixelDelta().isNull() ? QPointF(event->angleDelta()) / 120.0 * 12.0
                                                           : QPointF(event->pixelDelta());
        const double d = std::abs(delta.x()) >= std::abs(delta.y()) ? delta.x() : delta.y();
        self->line_->scroll(d);
    };
    line_->onFall = [self = QPointer<AppDelegate>(this)](const Pegged& item) {
        if (self)
            self->fall(item);
    };
    itemsSubscription_ =
        connect(line_.get(), &Line::itemsChanged, this, &AppDelegate::itemsChanged, Qt::QueuedConnection);

    if (line_->liveCount() > 0)
        comeDown(std::nullopt);

    WindowServer::shared().onActivityChanged = [self = QPointer<AppDelegate>(this)] {
        if (!self)
            return;
        self->refresh();
        MainQueue::shared().after(activitySettle, [self] {
            if (self)
                self->refresh();
        });
    };
    observeScreens();

    Defaults& defaults = Defaults::standard();
    if (!defaults.boolean("inboxOffered"))
        MainQueue::shared().after(inboxOfferDelay, [self = QPointer<AppDelegate>(this)] {
            if (self)
                self->offerInbox();
        });
    if (!defaults.boolean("welcomed")) {
        defaults.set("welcomed", true);
        // Without a tray the icon's menu cannot be found: say how the line is reached instead.
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            const std::optional<Shortcut> shortcut = Shortcut::current();
            Notices::noTray(shortcut && !shortcuts_->refused() ? shortcut->display() : QString());
        }
        keepOpen_ = true;
        wanted_ = true;
        refresh();
        reveal_->reveal(true, 0);
        MainQueue::shared().after(welcomeDuration, [self = QPointer<AppDelegate>(this)] {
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
    line_->flushSave();
    MarkupService::shared().endSessions();
    // The setting stays on, so the next launch takes the settings over again.
    if (Defaults::standard().boolean("inboxEnabled"))
        Inbox::restore();
}

void AppDelegate::observeScreens() {
    auto replace = [self = QPointer<AppDelegate>(this)] {
        if (!self)
            return;
        self->panel_->placeOnScreen(std::nullopt);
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

bool AppDelegate::hangCapture(const QString& url, bool fromSystemFolder, HangDone done) {
    auto answer = [&done](bool dealtWith) {
        if (done)
            done(dealtWith);
        return dealtWith;
    };
    // Our own exported copies are not new captures; the save flow hands them back when it is done.
    if (ExportCaptureFilter::shared().shouldIgnore(url)) {
        Log::info(QStringLiteral("Not hung, a copy the program is writing: %1").arg(url));
        return answer(true);
    }
    const bool onLine = std::any_of(line_->items().begin(), line_->items().end(),
                                    [&](const Pegged& p) { return !p.falling && p.url == url; }) ||
                        std::any_of(waiting_.begin(), waiting_.end(),
                                    [&](const Waiting& w) { return !w.skipped && w.url == url; });
    const std::optional<QRectF> rect = captureRect(url);
    std::optional<Screen> screen;
    if (rect) {
        for (const Screen& s : Screens::shared().all()) {
            if (mouseInRect(rect->center(), s.frame)) {
                screen = s;
                break;
            }
        }
    }
    comeDown(screen);
    // Only the header is read here; anything that is no picture at all is refused at once.
    if (onLine || !(isMovieFile(url) || !QImageReader::imageFormat(url).isEmpty())) {
        Log::info(onLine ? QStringLiteral("Not hung, already on the line: %1").arg(url)
                         : QStringLiteral("Not hung, not an image or movie that can be read: %1").arg(url));
        itemsChanged();
        return answer(onLine);
    }

    // A capture that will fly is decoded once, at the flight's size, and the card's thumbnail made from that.
    const int thumbPixels = Layout::thumbnailPixels(Layout::size());
    int flightPixels = 0;
    if (rect) {
        const double scale = panel_->screen() ? panel_->screen()->backingScale : 1.0;
        flightPixels = std::clamp(int(std::max(rect->width(), rect->height()) * scale), 400, 1500);
    }
    const quint64 serial = firstWaitingSerial_ + waiting_.size();
    QPointer<AppDelegate> self(this);
    auto job = DecodePool::shared().submit(DecodePool::decodedCost(url), [self, serial, url, flightPixels,
                                                                          thumbPixels] {
        std::shared_ptr<const QImage> thumb;
        QImage flight;
        bool tooLarge = false;
        if (flightPixels > 0) {
            if (std::optional<QImage> big = makeThumbnail(url, std::max(flightPixels, thumbPixels))) {
                flight = big->width() > flightPixels || big->height() > flightPixels
                             ? downscaled(*big, fittedSize(big->size(), flightPixels))
                             : *big;
                thumb =
                    std::make_shared<const QImage>(downscaled(*big, fittedSize(big->size(), thumbPixels)));
            }
        }
        if (!thumb)
            thumb = Line::cardPicture(url, thumbPixels, &tooLarge);
        MainQueue::shared().async(
            [self, serial, thumb = std::move(thumb), flight = std::move(flight), tooLarge] {
                if (self)
                    self->decoded(serial, thumb, flight, tooLarge);
            });
    });
    waiting_.push_back({url, fromSystemFolder, rect, std::move(done), false, false, false, nullptr, {}, job});
    skipBeyondCapacity();
    return true;
}

void AppDelegate::decoded(quint64 serial, std::shared_ptr<const QImage> thumb, QImage flight, bool tooLarge) {
    if (serial < firstWaitingSerial_ || serial >= firstWaitingSerial_ + waiting_.size())
        return;
    Waiting& waiting = waiting_[std::size_t(serial - firstWaitingSerial_)];
    if (waiting.skipped)
        return;
    waiting.decoded = true;
    waiting.thumb = std::move(thumb);
    waiting.flightImage = std::move(flight);
    waiting.tooLarge = tooLarge;
    hangWaiting();
}

void AppDelegate::skipBeyondCapacity() {
    // Each hang lets the oldest live card fall once the line is full: a capture with a full line's worth
    // of captures after it would only hang to fall. Inbox captures still hang, as their fall trashes them.
    int later = 0;
    for (auto it = waiting_.rbegin(); it != waiting_.rend(); ++it) {
        if (it->skipped)
            continue;
        if (later >= line_->maxItems && !it->decoded && !Line::isInInbox(it->url)) {
            it->skipped = true;
            it->job->cancel();
            it->job.reset();
            continue;
        }
        ++later;
    }
    hangWaiting();
}

void AppDelegate::hangWaiting() {
    while (!waiting_.empty() && (waiting_.front().decoded || waiting_.front().skipped)) {
        Waiting waiting = std::move(waiting_.front());
        waiting_.pop_front();
        ++firstWaitingSerial_;
        finishHang(std::move(waiting));
    }
}

void AppDelegate::finishHang(Waiting waiting) {
    const QString& url = waiting.url;
    auto answer = [&waiting](bool dealtWith) {
        if (waiting.done)
            waiting.done(dealtWith);
    };
    if (waiting.skipped) {
        Log::info(QStringLiteral("Not hung, later captures fill the line: %1").arg(url));
        search_->add(url);
        return answer(true);
    }
    const bool onLine = std::any_of(line_->items().begin(), line_->items().end(),
                                    [&](const Pegged& p) { return !p.falling && p.url == url; });
    const std::optional<QUuid> id =
        waiting.thumb ? line_->hang(url, false, waiting.rect.has_value(), waiting.thumb) : std::nullopt;
    if (!id) {
        Log::info(onLine ? QStringLiteral("Not hung, already on the line: %1").arg(url)
                         : QStringLiteral("Not hung, not an image or movie that can be read: %1").arg(url));
        itemsChanged();
        return answer(onLine);
    }
    search_->add(url);
    if (waiting.tooLarge)
        Log::notice(QStringLiteral("Too large to preview, hung without a thumbnail: %1").arg(url));
    Log::info(QStringLiteral("Hung %1").arg(url));
    QPointer<AppDelegate> self(this);
    screenshotAutoCopy_->request(
        url, waiting.fromSystemFolder,
        [self, id = *id] {
            if (!self)
                return false;
            const std::vector<Pegged>& items = self->line_->items();
            return std::any_of(items.begin(), items.end(),
                               [&](const Pegged& p) { return p.id == id && !p.falling; });
        },
        [self, id = *id] {
            if (self)
                self->line_->showCopiedFeedback(id);
        });
    if (waiting.rect) {
        if (!waiting.flightImage.isNull())
            flightImages_.insert(*id, waiting.flightImage);
        MainQueue::shared().after(flightDelay, [self, id = *id, from = *waiting.rect] {
            if (self)
                self->fly(id, from);
        });
    }
    answer(true);
}

std::optional<QRectF> AppDelegate::cardFrame(const QUuid& id) const {
    const std::optional<QRectF> card = lineView_ ? lineView_->restingCardRect(id) : std::nullopt;
    if (!card)
        return std::nullopt;
    // The view covers the panel, whose coordinates run down from its top; the global space runs up.
    const QRectF panel = panel_->frame();
    const double top = panel.y() + panel.height();
    return QRectF(panel.x() + card->x(), top - card->y() - card->height(), card->width(), card->height());
}

void AppDelegate::fly(const QUuid& id, const QRectF& from) {
    QImage image = flightImages_.take(id);
    auto landNow = [this, &id] { line_->land(id); };
    if (!isPresent_ || !reveal_->isRevealed())
        return landNow();
    if (CaptureFlight::arrivingCount() >= 2)
        return landNow();
    const std::optional<QRectF> card = cardFrame(id);
    const std::vector<Pegged>& items = line_->items();
    const auto it = std::find_if(items.begin(), items.end(), [&](const Pegged& p) { return p.id == id; });
    if (!panel_->hasScreen() || !card || it == items.end())
        return landNow();
    // A capture hung by hangCapture brings its picture; one that could not be decoded there fails here
    // before any decoding (too large).
    if (image.isNull()) {
        const int pixels = std::clamp(
            int(std::max(from.width(), from.height()) * panel_->screen()->backingScale), 400, 1500);
        if (std::optional<QImage> made = makeThumbnail(it->url, pixels))
            image = *made;
    }
    if (image.isNull())
        return landNow();
    CaptureFlight::fly(image, from, *card, it->tilt, *panel_->screen(),
                       [self = QPointer<AppDelegate>(this), id] {
                           if (self)
                               self->line_->land(id);
                       });
}

void AppDelegate::comeDown(std::optional<Screen> screen) {
    panel_->placeOnScreen(screen);
    updateCapacity();
    wanted_ = true;
    refresh();
    if (Defaults::standard().boolean("quietHang"))
        return;
    if (!isPresent_)
        return;
    reveal_->reveal(false, hangPeek);
}

void AppDelegate::itemsChanged() {
    if (line_->liveCount() != 0 || keepOpen_)
        return;
    MainQueue::shared().after(emptyLineGrace, [self = QPointer<AppDelegate>(this)] {
        if (!self || self->line_->liveCount() != 0 || self->keepOpen_)
            return;
        self->wanted_ = false;
        self->refresh();
    });
}

void AppDelegate::dismiss() {
    if (!isPresent_)
        return;
    isPresent_ = false;
    reveal_->setRevealed(false);
    MainQueue::shared().after(dismissDelay, [self = QPointer<AppDelegate>(this)] {
        if (self && !self->isPresent_)
            self->panel_->orderOut();
    });
}

void AppDelegate::toggle() {
    if (!reveal_->isRevealed()) {
        keepOpen_ = true;
        wanted_ = true;
        panel_->placeOnScreen(std::nullopt);
        updateCapacity();
        refresh();
        reveal_->reveal(true, 0);
        return;
    }
    reveal_->setRevealed(false);
    if (line_->liveCount() == 0) {
        keepOpen_ = false;
        wanted_ = false;
        refresh();
    }
}

void AppDelegate::refresh() {
    std::optional<Screen> screen = panel_->hasScreen() ? panel_->screen() : LinePanel::screenUnderPointer();
    const bool blocked =
        screen && !Defaults::standard().boolean("showOverFullScreen") && FullScreen::isActive(*screen);
    if (!wanted_ || blocked) {
        dismiss();
    } else if (!isPresent_) {
        isPresent_ = true;
        panel_->setAlpha(1);
        if (reveal_->isRevealed())
            panel_->orderFrontRegardless();
    }
    if (wanted_)
        reveal_->startMouseTracking();
    else
        reveal_->stopMouseTracking();
}

void AppDelegate::updateCapacity() {
    const Layout::Capacity c = Layout::capacity(panel_->frame().width(), Layout::size(), Line::keepOnLine());
    line_->visibleCount = c.visibleCount;
    line_->maxItems = c.maxItems;
}

void AppDelegate::fall(const Pegged& item) {
    if (!isPresent_ || !reveal_->isRevealed() || item.flying || !panel_->hasScreen())
        return;
    // Each flight or fall is a window of its own: in a burst the cards past these just leave.
    if (CaptureFlight::current().size() >= maxFlightWindows)
        return;
    const std::optional<QRectF> frame = cardFrame(item.id);
    if (!frame || !item.thumb || item.thumb->isNull())
        return;
    CaptureFlight::fall(*item.thumb, *frame, item.tilt, *panel_->screen());
}

QStringList AppDelegate::extraFolders() {
    QStringList out;
    for (const QString& stored : Defaults::standard().stringArray("extraFolders").value_or(QStringList()))
        if (const QString path = Paths::expandTilde(stored); Paths::isDirectory(path))
            out << path;
    return out;
}

void AppDelegate::setExtraFolders(const QStringList& folders) {
    Defaults::standard().set("extraFolders", QJsonArray::fromStringList(folders));
}

ScreenshotWatcher* AppDelegate::watcher() const {
    for (const CaptureWatcher& w : captureWatchers_)
        if (w.folder.path == primaryFolder_)
            return w.watcher.get();
    return captureWatchers_.empty() ? nullptr : captureWatchers_.front().watcher.get();
}

void AppDelegate::startWatcher() {
    QPointer<AppDelegate> self(this);
    const QString desktop = Paths::standardized(Paths::desktop());
    std::vector<CaptureWatcher> kept;
    for (const CaptureFolder& folder : CaptureFolders::current()) {
        const auto same =
            std::find_if(captureWatchers_.begin(), captureWatchers_.end(), [&](const CaptureWatcher& w) {
                return w.folder.path == folder.path && w.folder.anyImage == folder.anyImage &&
                       w.folder.acceptsRecordings == folder.acceptsRecordings;
            });
        if (same != captureWatchers_.end()) {
            kept.push_back({folder, std::move(same->watcher)});
            captureWatchers_.erase(same);
            continue;
        }
        const bool isDesktop = folder.path == desktop;
        auto holder = std::make_shared<std::weak_ptr<ScreenshotWatcher>>();
        auto watcher = ScreenshotWatcher::create(
            folder.path, !folder.anyImage, folder.acceptsRecordings,
            [self, isDesktop, holder](const QString& url) {
                if (!self)
                    return true;
                if (isDesktop && Defaults::standard().boolean("inboxEnabled"))
                    Log::notice(QStringLiteral("Screenshot landed on the Desktop despite inbox mode: %1")
                                    .arg(url.section('/', -1)));
                return self->hangCapture(url, true, refusal(holder, url));
            },
            folderChanged(folder.path));
        *holder = watcher;
        Log::notice(
            QStringLiteral("Watching %1 for captures (%2)").arg(folder.path, folder.sources.join(", ")));
        watcher->start();
        kept.push_back({folder, std::move(watcher)});
    }
    for (CaptureWatcher& gone : captureWatchers_)
        gone.watcher->stop();
    captureWatchers_ = std::move(kept);
    primaryFolder_ = CaptureFolders::primary();

    for (auto& w : folderWatchers_)
        w->stop();
    folderWatchers_.clear();
    for (const QString& folder : extraFolders()) {
        const QString standard = Paths::standardized(folder);
        const bool covered = std::any_of(captureWatchers_.begin(), captureWatchers_.end(),
                                         [&](const CaptureWatcher& w) { return w.folder.path == standard; });
        auto holder = std::make_shared<std::weak_ptr<ScreenshotWatcher>>();
        auto w = ScreenshotWatcher::create(
            folder, true,
            [self, covered, holder](const QString& url) {
                return !self || self->hangCapture(url, covered, refusal(holder, url));
            },
            folderChanged(folder));
        *holder = w;
        w->start();
        folderWatchers_.push_back(std::move(w));
    }
    search_->refreshFolders();
}

void AppDelegate::followToolSettings() {
    QStringList files{PreferencesDomain::pathFor(Inbox::domain), Paths::configHome() + "/user-dirs.dirs"};
    for (const auto& tool : ScreenshotTools::all())
        files << tool->settingsFiles();
    files.removeDuplicates();
    toolSettings_ = std::make_unique<FileChanges>(files, [self = QPointer<AppDelegate>(this)] {
        if (self)
            self->startWatcher();
    });
}

void AppDelegate::restoreSettingsOnTermination() {
    // One signalfd reads all three signals; they were blocked in main before any thread started.
    auto* source = new TerminationSignals(
        [self = QPointer<AppDelegate>(this)](int) {
            if (!self)
                return;
            self->line_->flushSave();
            // A session ends with SIGTERM or SIGHUP: Markup's private copies are settled as at a quit.
            MarkupService::shared().endSessions();
            if (Defaults::standard().boolean("inboxEnabled"))
                Inbox::restore();
            self->exitProcess(0);
        },
        this);
    signalSources_.push_back(source);
}

std::vector<CaptureIndexer::Folder> AppDelegate::indexedFolders() const {
    std::vector<CaptureIndexer::Folder> folders;
    for (const CaptureWatcher& w : captureWatchers_)
        folders.push_back({w.folder.path, w.folder.anyImage});
    for (const auto& w : folderWatchers_)
        folders.push_back({w->folder(), true});
    // Copied images and edited results are kept in the inbox whether or not a watcher follows it.
    const QString inbox = Paths::standardized(Paths::inbox());
    if (std::none_of(folders.begin(), folders.end(), [&](const auto& f) { return f.path == inbox; }))
        folders.push_back({inbox, true});
    return folders;
}

std::function<void()> AppDelegate::folderChanged(const QString& folder) {
    return [self = QPointer<AppDelegate>(this), folder] {
        if (!self)
            return;
        self->line_->prune();
        self->search_->folderChanged(folder);
    };
}

} // namespace pegwillow
