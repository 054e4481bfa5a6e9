#include "items/GrabArea.h"

#include "items/CardMenu.h"
#include "line/Line.h"
#include "media/MovieFile.h"
#include "platform/Log.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QPointingDevice>
#include <QStyleHints>
#include <QTabletEvent>
#include <QUrl>

#include <cmath>

namespace pegwillow {

namespace {

// Nothing inside the program takes a card: while the drag runs, our own windows refuse it.
class RefuseOwnDrops final : public QObject {
public:
    explicit RefuseOwnDrops(const QMimeData* data)
        : data_(data) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~RefuseOwnDrops() override {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
            return false;
        auto* drop = static_cast<QDropEvent*>(event);
        if (drop->mimeData() != data_)
            return false;
        drop->setDropAction(Qt::IgnoreAction);
        drop->ignore();
        return true;
    }

private:
    const QMimeData* data_;
};

Qt::DropActions actionsFor(unsigned mask) {
    Qt::DropActions actions;
    if (mask & DragOperation::copy)
        actions |= Qt::CopyAction;
    if (mask & DragOperation::move)
        actions |= Qt::MoveAction;
    if (mask & DragOperation::link)
        actions |= Qt::LinkAction;
    return actions;
}

// Only devices that measure pressure report it; a plain mouse reads as absent.
std::optional<double> pressureOf(const QSinglePointEvent& event) {
    const QPointingDevice* device = event.pointingDevice();
    if (!device || !device->capabilities().testFlag(QInputDevice::Capability::Pressure) ||
        event.points().isEmpty())
        return std::nullopt;
    return event.points().first().pressure();
}

} // namespace

GrabView::GrabView(QWidget* parent)
    : QWidget(parent) {
    // Every right button event belongs to the card: no second menu from Qt's own context-menu event.
    setContextMenuPolicy(Qt::PreventContextMenu);
    setAttribute(Qt::WA_NoSystemBackground);
}

GrabView::~GrabView() {
    if (holdTimer_)
        holdTimer_->cancel();
}

void GrabView::call(const std::function<void()>& callback) {
    // A callback may lead to this view being configured again, which replaces the very function running.
    if (std::function<void()> run = callback)
        run();
}

void GrabView::pressChange(bool pressed) {
    if (std::function<void(bool)> run = onPressChange)
        run(pressed);
}

QRectF GrabView::imageFrame() const {
    const QRectF bounds = rect();
    const double w = dragImage.width(), h = dragImage.height();
    if (w <= 0 || h <= 0)
        return bounds;
    const double scale = std::min(bounds.width() / w, bounds.height() / h);
    const QSizeF size(w * scale, h * scale);
    return {bounds.center() - QPointF(size.width() / 2, size.height() / 2), size};
}

unsigned GrabView::sourceOperationMask(bool outsideProgram) {
    return outsideProgram ? DragOperation::copy | DragOperation::move | DragOperation::deleted
                          : DragOperation::none;
}

unsigned GrabView::operationFor(Qt::DropAction action) {
    switch (action) {
    case Qt::CopyAction:
        return DragOperation::copy;
    case Qt::MoveAction:
    case Qt::TargetMoveAction:
        return DragOperation::move;
    case Qt::LinkAction:
        return DragOperation::link;
    default:
        return DragOperation::none;
    }
}

void GrabView::mousePressEvent(QMouseEvent* event) {
    // Qt reports the second press of a double click separately; a quick press after it is a third.
    const Seconds now = Clock::shared().mediaTime();
    const Seconds interval = QGuiApplication::styleHints()->mouseDoubleClickInterval() / 1000.0;
    if (!press(event, now - lastDoubleClick_ < interval ? 3 : 1))
        QWidget::mousePressEvent(event);
}

void GrabView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        lastDoubleClick_ = Clock::shared().mediaTime();
    if (!press(event, 2))
        QWidget::mouseDoubleClickEvent(event);
}

bool GrabView::press(QMouseEvent* event, int leftClickCount) {
    switch (event->button()) {
    case Qt::LeftButton:
        mouseDown(*event, leftClickCount);
        break;
    case Qt::RightButton:
        rightMouseDown(*event);
        break;
    case Qt::MiddleButton:
        forceClick();
        break;
    default:
        return false;
    }
    event->accept();
    return true;
}

void GrabView::mouseDown(const QMouseEvent& event, int clickCount) {
    clickCount_ = clickCount;
    const QPointF local = event.position();
    if (local.x() >= 0 && local.x() < cornerSize && local.y() >= 0 && local.y() < cornerSize) {
        downPoint_.reset();
        call(onDiscard);
        return;
    }
    if (clickCount == 2) {
        downPoint_.reset();
        call(onDoubleClick);
        return;
    }
    downPoint_ = event.scenePosition();
    startedDrag_ = false;
    didLongPress_ = false;
    pressureArmed_ = false;
    pressChange(true);
    if (holdTimer_)
        holdTimer_->cancel();
    QPointer<GrabView> self(this);
    holdTimer_ = MainQueue::shared().after(longPressDelay, [self] {
        if (self)
            self->holdFired();
    });
    if (const std::optional<double> pressure = pressureOf(event))
        pressureChange(*pressure);
}

void GrabView::holdFired() {
    holdTimer_.reset();
    if (!downPoint_ || startedDrag_)
        return;
    didLongPress_ = true;
    pressChange(false);
    call(onLongPress);
}

void GrabView::pressureChange(double pressure) {
    if (!downPoint_ || startedDrag_ || didLongPress_)
        return;
    // The deeper click is reached by pressing harder, not by a press that started hard.
    if (pressure < forcePressure) {
        pressureArmed_ = true;
        return;
    }
    if (pressureArmed_)
        forceClick();
}

void GrabView::forceClick() {
    if (downPoint_) {
        if (startedDrag_ || didLongPress_)
            return;
        didLongPress_ = true;
        endPress();
    }
    call(onForceClick);
}

void GrabView::endPress() {
    if (holdTimer_) {
        holdTimer_->cancel();
        holdTimer_.reset();
    }
    pressChange(false);
}

void GrabView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    if (const std::optional<double> pressure = pressureOf(*event))
        pressureChange(*pressure);
    if (!downPoint_ || startedDrag_ || !url)
        return;
    const QPointF d = event->scenePosition() - *downPoint_;
    if (std::hypot(d.x(), d.y()) > dragThreshold && !didLongPress_)
        startDrag(*event);
}

void GrabView::startDrag(const QMouseEvent& event) {
    startedDrag_ = true;
    endPress();

    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(*url)});
    auto* drag = new QDrag(this); // Qt deletes it once the drop has been settled with the target
    drag->setMimeData(data);
    const QRectF frame = imageFrame();
    if (!dragImage.isNull() && !frame.isEmpty()) {
        const qreal dpr = devicePixelRatioF();
        QPixmap pixmap = QPixmap::fromImage(
            dragImage.scaled((frame.size() * dpr).toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(dpr);
        drag->setPixmap(pixmap);
        drag->setHotSpot((event.position() - frame.topLeft()).toPoint());
    }

    // The drag runs to its end inside exec, so the session counts as begun before it.
    isDragging = true;
    call(onDragStart);
    QPointer<GrabView> self(this);
    Qt::DropAction action = Qt::IgnoreAction;
    {
        RefuseOwnDrops refuse(data);
        action = runDrag ? runDrag(*drag) : drag->exec(actionsFor(sourceOperationMask(true)), Qt::MoveAction);
    }
    if (!self) {
        isDragging = false;
        return;
    }
    draggingSessionEnded(operationFor(action));
}

void GrabView::draggingSessionEnded(unsigned operation) {
    isDragging = false;
    startedDrag_ = false;
    downPoint_.reset();
    Log::notice(QStringLiteral("Drag ended with operation %1").arg(operation));
    call(onDragEnd);
    if (operation & DragOperation::deleted) {
        call(onTrash);
    } else if (operation & DragOperation::move) {
        // The receiver may finish moving the file after the drop; look again a little later.
        QPointer<GrabView> self(this);
        MainQueue::shared().after(secondDragEndDelay, [self] {
            if (self)
                call(self->onDragEnd);
        });
    }
}

void GrabView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    endPress();
    if (downPoint_ && !startedDrag_ && !didLongPress_ && clickCount_ == 1)
        call(onClick);
    downPoint_.reset();
    didLongPress_ = false;
    event->accept();
}

void GrabView::tabletEvent(QTabletEvent* event) {
    if (event->type() == QEvent::TabletPress || event->type() == QEvent::TabletMove)
        pressureChange(event->pressure());
    // Left unaccepted, so that Qt delivers the same input as mouse events too.
    event->ignore();
}

void GrabView::rightMouseDown(const QMouseEvent& event) {
    isShowingMenu = true;
    std::unique_ptr<QMenu> menu = menuProvider ? menuProvider() : nullptr;
    if (!menu)
        menu = std::make_unique<QMenu>();
    const QPoint at = event.globalPosition().toPoint();
    if (showMenu)
        showMenu(*menu, at);
    else
        menu->exec(at);
    isShowingMenu = false;
}

bool GrabArea::isRecording(const QString& url) {
    return isMovieFile(url);
}

void GrabArea::discard(Line& line, const QUuid& id) {
    if (line.isInInbox(id))
        line.trash(id, false);
    else
        line.drop(id, false);
}

void GrabArea::configure(GrabView& view) const {
    const bool recording = isRecording(item.url);
    view.url = item.url.isEmpty() ? std::nullopt : std::optional<QString>(item.url);
    view.dragImage = item.thumb ? *item.thumb : QImage();

    // Each callback holds the line weakly and the item only by its id.
    const QPointer<Line> line(&this->line);
    const QUuid id = item.id;
    view.onClick = [line, id] {
        if (line)
            line->copy(id);
    };
    view.onDoubleClick = [line, id] {
        if (line)
            line->open(id);
    };
    view.onDragStart = [line, id] {
        if (line)
            line->setDraggingID(id);
    };
    view.onDragEnd = [line] {
        if (!line)
            return;
        line->setDraggingID(std::nullopt);
        line->prune();
    };
    view.onTrash = [line, id] {
        if (line)
            line->trash(id, false);
    };
    view.onDiscard = [line, id] {
        if (line)
            discard(*line, id);
    };
    view.onLongPress = [line, id] {
        if (line)
            line->markup(id);
    };
    view.onForceClick = [line, id] {
        if (line)
            line->quickLook(id);
    };
    view.onPressChange = [line, id](bool pressed) {
        if (line)
            line->setPressedID(pressed ? std::optional<QUuid>(id) : std::nullopt);
    };
    view.menuProvider = [line, id, recording]() -> std::unique_ptr<QMenu> {
        if (!line)
            return std::make_unique<QMenu>();
        return CardMenu::build(*line, id, recording);
    };
}

} // namespace pegwillow
