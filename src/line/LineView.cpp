#include "line/LineView.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>

namespace pegwillow {

namespace {
using Motion::Curve;
} // namespace

LineView::LineView(Line& line, QWidget* parent)
    : QWidget(parent)
    , line_(&line)
    , driver_([this] { frame(); })
    , random_(std::random_device{}())
    , offset_(&driver_, 0, 0.05)
    , hint_(&driver_, 0, 0.002) {
    // The panel is transparent: nothing is painted behind the line.
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setMouseTracking(true);
    //: "Copied": shown on a card once its capture is on the clipboard.
    cache_.setTexts(tr("Take a screenshot and it will hang here"), tr("Copied"));

    size_ = Layout::size();
    revealed_ = line.revealed();
    offset_.set(revealed_ ? 0 : -Layout::hiddenOffset(size_));
    empty_ = line.items().empty();
    hint_.set(empty_ ? 1 : 0);

    connect(&line, &Line::itemsChanged, this, &LineView::itemsChanged);
    connect(&line, &Line::copiedIDChanged, this, &LineView::sharedStateChanged);
    connect(&line, &Line::draggingIDChanged, this, &LineView::sharedStateChanged);
    connect(&line, &Line::pressedIDChanged, this, &LineView::sharedStateChanged);
    connect(&line, &Line::gustChanged, this, &LineView::gustChanged);
    connect(&line, &Line::revealedChanged, this, &LineView::revealedChanged);
    connect(&line, &Line::scrollChanged, this, [this] {
        // A hang resets the scroll right after the list changed: the cards keep gliding to the new places.
        const bool gliding =
            std::any_of(cards_.begin(), cards_.end(), [](Card& c) { return c.view->x().isAnimating(); });
        place(gliding);
        frame();
    });
    itemsChanged(); // restored items arrive like new ones
}

LineView::~LineView() = default;

const PeggedView* LineView::cardFor(const QUuid& id) const {
    for (const Card& card : cards_)
        if (card.view->item().id == id)
            return card.view.get();
    return nullptr;
}

std::optional<QRectF> LineView::restingCardRect(const QUuid& id) const {
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        const Pegged& item = cards_[i].view->item();
        if (item.id != id)
            continue;
        const QSizeF thumb = item.thumb ? QSizeF(item.thumb->size()) : QSizeF();
        return Layout::cardRect(placeOf(int(i)), width(), thumb, Layout::size());
    }
    return std::nullopt;
}

void LineView::itemsChanged() {
    if (!line_)
        return;
    const std::vector<Pegged>& items = line_->items();
    std::vector<QUuid> ids;
    std::vector<Card> next;
    std::vector<std::shared_ptr<PeggedView>> appeared;
    for (const Pegged& item : items) {
        ids.push_back(item.id);
        auto it = std::find_if(cards_.begin(), cards_.end(),
                               [&](const Card& c) { return c.view && c.view->item().id == item.id; });
        if (it != cards_.end()) {
            // A new picture in a card of the same size moves nothing, so nothing else repaints it.
            if (it->view->item().thumb != item.thumb)
                pendingDirty_ += it->drawnBounds.toAlignedRect();
            it->view->sync(item, *line_);
            next.push_back(std::move(*it));
            continue;
        }
        auto view = std::make_shared<PeggedView>(item, driver_, random_());
        view->sync(item, *line_);
        appeared.push_back(view);
        next.push_back({view, false, {}, {}});
    }
    for (const Card& card : cards_)
        if (card.view)
            pendingDirty_ += card.drawnBounds.toAlignedRect();
    cards_ = std::move(next);
    const bool listChanged = ids != ids_;
    ids_ = std::move(ids);
    place(listChanged);
    for (const auto& view : appeared)
        view->arrive();
    if (items.empty() != empty_) {
        empty_ = items.empty();
        hint_.animate(empty_ ? 1 : 0, Curve::easeInOut(0.3));
    }
    frame();
}

void LineView::sharedStateChanged() {
    if (!line_)
        return;
    for (Card& card : cards_)
        card.view->sync(card.view->item(), *line_);
    frame();
}

void LineView::gustChanged() {
    // A breeze nobody can see would only keep the frame timer busy.
    if (!isVisible() || !revealed_)
        return;
    for (Card& card : cards_)
        card.view->breeze();
}

void LineView::revealedChanged() {
    if (!line_ || line_->revealed() == revealed_)
        return;
    revealed_ = line_->revealed();
    if (revealed_)
        offset_.animate(0, Curve::spring(0.42, 0.82));
    else
        offset_.animate(-Layout::hiddenOffset(size_), Curve::easeIn(0.22));
    frame();
}

void LineView::place(bool glide) {
    if (!line_)
        return;
    size_ = Layout::size();
    for (int i = 0; i < int(cards_.size()); ++i) {
        Card& card = cards_[std::size_t(i)];
        const double target = placeOf(i);
        AnimatedValue& x = card.view->x();
        if (!card.placed) {
            x.set(target);
            card.placed = true;
        } else if (glide) {
            x.animate(target, Curve::spring(0.55, 0.78));
        } else if (target != x.target()) {
            x.set(target);
        }
    }
    if (!revealed_ && !offset_.isAnimating())
        offset_.set(-Layout::hiddenOffset(size_));
}

double LineView::placeOf(int index) const {
    return Layout::cardCenterX(index, int(cards_.size()), width(), Layout::size(), line_->visibleCount,
                               line_->scroll(), Line::keepOnLine().has_value());
}

PeggedView::Context LineView::context(Seconds now) const {
    return {double(width()), size_, offset_.value(now), devicePixelRatioF(), now};
}

void LineView::frame() {
    if (!line_)
        return;
    const PeggedView::Context context = this->context(Clock::shared().mediaTime());
    const double hint = hint_.value(context.now);
    const bool whole =
        context.lineOffset != drawnOffset_ || hint != drawnHint_ || context.width != drawnWidth_;
    drawnOffset_ = context.lineOffset;
    drawnHint_ = hint;
    drawnWidth_ = context.width;

    QRegion dirty = pendingDirty_;
    pendingDirty_ = {};
    for (Card& card : cards_) {
        const PeggedView::Look look = card.view->look(context);
        if (look == card.drawn && !whole)
            continue;
        const QRectF bounds = card.view->bounds(look, cache_);
        dirty += (card.drawnBounds | bounds).toAlignedRect();
        card.drawn = look;
        card.drawnBounds = bounds;
    }
    if (whole) {
        update();
        ++requests_;
    } else if (!dirty.isEmpty()) {
        update(dirty);
        ++requests_;
    }
    updateHitRects(context);
    updateHover(context);
}

void LineView::updateHitRects(const PeggedView::Context& context) {
    QHash<QUuid, QRectF> rects;
    for (const Card& card : cards_)
        if (!card.view->item().falling)
            rects.insert(card.view->item().id, card.view->hitRect(context));
    if (rects != line_->hitRects) {
        line_->hitRects = std::move(rects);
        if (onHitRectsChanged)
            onHitRectsChanged();
    }
}

void LineView::updateHover(const PeggedView::Context& context) {
    // The topmost card under the pointer: later cards are drawn over earlier ones.
    const PeggedView* over = nullptr;
    if (pointer_)
        for (auto it = cards_.rbegin(); it != cards_.rend() && !over; ++it)
            if (!it->view->item().falling && it->view->hitRect(context).contains(*pointer_))
                over = it->view.get();
    for (Card& card : cards_)
        card.view->setHovering(card.view.get() == over);
}

void LineView::paintEvent(QPaintEvent* event) {
    ++paints_;
    QPainter painter(this);
    // Rendering into an image may use another ratio than the screen's.
    const qreal dpr = painter.paintEngine() && painter.paintEngine()->paintDevice()
                          ? painter.paintEngine()->paintDevice()->devicePixelRatio()
                          : devicePixelRatioF();
    cache_.prepare(dpr, Glass::Appearance::from(palette()));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    PeggedView::Context context = this->context(Clock::shared().mediaTime());
    context.dpr = dpr;
    const QRect area = event->rect();
    painter.save();
    painter.translate(0, context.lineOffset);
    if (area.intersects(Rope::bounds(context.width).translated(0, context.lineOffset).toAlignedRect()))
        rope_.paint(painter, context.width, dpr);
    const double hint = hint_.value(context.now);
    if (hint > 0) {
        painter.setOpacity(std::min(hint, 1.0));
        Glass::draw(painter, cache_.hint(), Layout::hintCenter(context.width));
        painter.setOpacity(1);
    }
    painter.restore();

    for (Card& card : cards_) {
        const PeggedView::Look look = card.view->look(context);
        if (!look.visible) {
            card.view->discardPictures();
            continue;
        }
        if (area.intersects(card.view->bounds(look, cache_).toAlignedRect()))
            card.view->paint(painter, cache_, look);
    }
}

void LineView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place(false);
    frame();
}

void LineView::pointerMoved(QPointF position) {
    pointer_ = position;
    if (line_)
        updateHover(context(Clock::shared().mediaTime()));
}

void LineView::pointerLeft() {
    pointer_.reset();
    if (line_)
        updateHover(context(Clock::shared().mediaTime()));
}

void LineView::mouseMoveEvent(QMouseEvent* event) {
    pointerMoved(event->position());
    QWidget::mouseMoveEvent(event);
}

void LineView::leaveEvent(QEvent* event) {
    pointerLeft();
    QWidget::leaveEvent(event);
}

void LineView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (QScreen* s = screen(); s && s->refreshRate() >= 30)
        driver_.setInterval(1.0 / std::min(s->refreshRate(), 240.0));
}

void LineView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        cache_.setTexts(tr("Take a screenshot and it will hang here"), tr("Copied"));
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::FontChange)
        update();
    QWidget::changeEvent(event);
}

} // namespace pegwillow
