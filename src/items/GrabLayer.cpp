#include "items/GrabLayer.h"

#include "items/GrabArea.h"
#include "line/Line.h"
#include "line/LineView.h"

#include <QEnterEvent>
#include <QMouseEvent>

#include <algorithm>

namespace pegwillow {

GrabLayer::GrabLayer(Line& line, LineView* view)
    : QObject(view)
    , line_(&line)
    , view_(view) {
    view->onHitRectsChanged = [self = QPointer<GrabLayer>(this)] {
        if (self)
            self->sync();
    };
    // Taking a card down removes its frame without the view assigning new ones.
    connect(&line, &Line::itemsChanged, this, &GrabLayer::sync);
    sync();
}

// The view may be half destroyed already (the layer is its child): it is not touched here.
GrabLayer::~GrabLayer() {
    retry_.cancel();
}

GrabView* GrabLayer::viewFor(const QUuid& id) const {
    for (const Entry& entry : entries_)
        if (entry.item.id == id)
            return entry.view.data();
    return nullptr;
}

void GrabLayer::sync() {
    // Taking a view away changes the line, which may ask for another sync from inside this one.
    if (syncing_) {
        again_ = true;
        return;
    }
    syncing_ = true;
    do {
        again_ = false;
        syncOnce();
    } while (again_);
    syncing_ = false;
}

void GrabLayer::syncOnce() {
    if (!line_ || !view_)
        return;
    // A view is deleted only while no drag or menu runs: either may be one of its own, still on the stack.
    if (!GrabView::isDragging && !GrabView::isShowingMenu) {
        for (const QPointer<GrabView>& view : retired_)
            if (view)
                view->deleteLater();
        retired_.clear();
    }

    std::vector<Entry> next;
    for (const Pegged& item : line_->items()) {
        const auto rect = line_->hitRects.constFind(item.id);
        if (item.falling || rect == line_->hitRects.constEnd())
            continue;
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& e) { return e.item.id == item.id && e.view; });
        Entry entry;
        if (it != entries_.end()) {
            entry = std::move(*it);
            entries_.erase(it);
            if (!(entry.item == item)) {
                entry.item = item;
                GrabArea{item, *line_}.configure(*entry.view);
            }
        } else {
            entry.item = item;
            entry.view = new GrabView(view_);
            entry.view->setMouseTracking(true); // the hover needs the moves without a button
            entry.view->installEventFilter(this);
            GrabArea{item, *line_}.configure(*entry.view);
            entry.view->show();
        }
        entry.view->setGeometry(rect->toRect());
        next.push_back(std::move(entry));
    }
    for (Entry& entry : entries_)
        retire(entry);
    entries_ = std::move(next);

    // Look again for the views kept back, shortly after the drag or menu that held them is over.
    if (!retired_.empty() && !retry_.isPending()) {
        QPointer<GrabLayer> self(this);
        retry_ = MainQueue::shared().after(retryDelay, [self] {
            if (self)
                self->sync();
        });
    }
}

void GrabLayer::retire(Entry& entry) {
    if (!entry.view)
        return;
    // A card that leaves while held must not keep the line down.
    if (line_ && line_->pressedID() == entry.item.id)
        line_->setPressedID(std::nullopt);
    entry.view->hide();
    entry.view->removeEventFilter(this);
    if (GrabView::isDragging || GrabView::isShowingMenu)
        retired_.push_back(entry.view);
    else
        entry.view->deleteLater();
}

bool GrabLayer::eventFilter(QObject* watched, QEvent* event) {
    auto* grab = qobject_cast<QWidget*>(watched);
    if (!grab || !view_)
        return false;
    switch (event->type()) {
    case QEvent::Enter:
        view_->pointerMoved(grab->mapTo(view_, static_cast<QEnterEvent*>(event)->position()));
        break;
    case QEvent::MouseMove:
        view_->pointerMoved(grab->mapTo(view_, static_cast<QMouseEvent*>(event)->position()));
        break;
    case QEvent::Leave:
        view_->pointerLeft();
        break;
    default:
        break;
    }
    return false;
}

} // namespace pegwillow
