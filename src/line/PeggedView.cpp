#include "line/PeggedView.h"

#include "line/Line.h"
#include "media/MovieFile.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace pegwillow {

namespace {

using Motion::Curve;

constexpr double cardTop = Layout::cardBelowPin;
constexpr double dropHeight = 46;
constexpr double badgeInset = 3, badgeRadius = 10;
constexpr double tagDrop = 16, tagSlide = 4;
// A nudge swings the card out over this long, then lets it spring back.
constexpr Seconds nudgeOut = 0.3;
// A breeze reaches the cards of the line one by one, within this long.
constexpr Seconds breezeSpread = 0.35;

double unit(double value) {
    return std::clamp(value, 0.0, 1.0);
}

QPointF tagAnchor(const PeggedView::Look& look) {
    return {0, cardTop + look.card.height() + tagDrop - tagSlide * (1 - look.copied)};
}

} // namespace

PeggedView::PeggedView(const Pegged& item, FrameDriver& driver, std::uint64_t seed)
    : item_(item)
    , inInbox_(Line::isInInbox(item.url))
    , movie_(isMovieFile(item.url))
    , random_(seed)
    , x_(&driver, 0, 0.05)
    , swing_(&driver, 0, 0.05)
    , drop_(&driver, -dropHeight, 0.05)
    , opacity_(&driver, 0, 0.002)
    , scale_(&driver, 1, 0.0005)
    , hover_(&driver, 0, 0.002)
    , badge_(&driver, 0, 0.002)
    , copiedTag_(&driver, 0, 0.002) {}

PeggedView::~PeggedView() = default;

void PeggedView::sync(const Pegged& item, const Line& line) {
    const bool wasFlying = item_.flying;
    item_ = item;
    const bool copied = line.copiedID() == item.id;
    const bool dragging = line.draggingID() == item.id;
    const bool pressed = line.pressedID() == item.id;
    if (item.falling) {
        // Gone at once; the fall itself is the capture flight's to draw.
        copied_ = copied;
        dragging_ = dragging;
        pressed_ = pressed;
        for (AnimatedValue* value : {&swing_, &drop_, &scale_, &hover_, &badge_, &copiedTag_})
            value->set(value->target());
        opacity_.set(0);
        return;
    }
    if (wasFlying && !item.flying) {
        opacity_.animate(arrived_ ? 1 : 0, Curve::easeOut(0.16));
        nudge(2.2);
    }
    if (copied != copied_) {
        copied_ = copied;
        copiedTag_.animate(copied ? 1 : 0, Curve::easeOut(0.2));
        if (copied)
            nudge(3);
    }
    if (dragging != dragging_) {
        dragging_ = dragging;
        badge_.set(hovering_ && !dragging_ ? 1 : 0);
    }
    if (pressed != pressed_) {
        pressed_ = pressed;
        // A slow squeeze, and a springy release.
        scale_.animate(scaleTarget(), pressed ? Curve::easeInOut(0.45) : Curve::spring(0.3, 0.6));
    }
}

double PeggedView::scaleTarget() const {
    return pressed_ ? 0.95 : hovering_ ? 1.035 : 1;
}

void PeggedView::setHovering(bool hovering) {
    if (hovering == hovering_)
        return;
    hovering_ = hovering;
    const Curve curve = Curve::easeOut(0.18);
    hover_.animate(hovering ? 1 : 0, curve);
    badge_.animate(hovering && !dragging_ ? 1 : 0, curve);
    if (!pressed_)
        scale_.animate(scaleTarget(), curve);
}

void PeggedView::arrive() {
    arrived_ = true;
    if (item_.falling || item_.flying) {
        // Waits unseen on the rope until its flight lands.
        drop_.set(0);
        opacity_.set(0);
        return;
    }
    swing_.set(16);
    drop_.set(-dropHeight);
    opacity_.set(0);
    drop_.animate(0, Curve::spring(0.42, 0.72));
    opacity_.animate(1, Curve::spring(0.42, 0.72));
    swing_.animate(0, Curve::interpolatingSpring(1, 46, 2.6));
}

void PeggedView::nudge(double angle) {
    if (item_.falling)
        return;
    swing_.animate(angle, Curve::easeOut(nudgeOut));
    std::weak_ptr<PeggedView> weak = weak_from_this();
    MainQueue::shared().after(nudgeOut, [weak] {
        if (auto self = weak.lock())
            self->swing_.animate(0, Curve::interpolatingSpring(1, 38, 2.4));
    });
}

void PeggedView::breeze() {
    if (item_.falling)
        return;
    const double delay = std::uniform_real_distribution<double>(0, breezeSpread)(random_);
    const double angle = std::uniform_real_distribution<double>(1.6, 3.4)(random_);
    std::weak_ptr<PeggedView> weak = weak_from_this();
    MainQueue::shared().after(delay, [weak, angle] {
        if (auto self = weak.lock())
            self->nudge(angle);
    });
}

QSizeF PeggedView::thumbSize() const {
    // A thumbnail's size in points is its size in pixels.
    return item_.thumb ? QSizeF(item_.thumb->size()) : QSizeF();
}

QSizeF PeggedView::cardSize(Layout::Size size) const {
    return Layout::fittedImageSize(thumbSize(), size) + QSizeF(8, 8);
}

PeggedView::Look PeggedView::look(const Context& context) const {
    Look look;
    if (item_.falling)
        return look;
    const Seconds now = context.now;
    look.x = x_.value(now);
    look.top = Layout::cardViewFrame(look.x, context.width, context.size).top() + drop_.value(now);
    look.shift = context.lineOffset;
    look.angle = item_.tilt + swing_.value(now);
    look.opacity = unit(opacity_.value(now)) * Layout::edgeFade(look.x, context.width);
    look.scale = scale_.value(now);
    look.hover = unit(hover_.value(now));
    look.badge = unit(badge_.value(now));
    look.copied = unit(copiedTag_.value(now));
    look.dragging = dragging_;
    look.card = cardSize(context.size);
    look.visible = look.opacity > 0;
    return look;
}

QRectF PeggedView::hitRect(const Context& context) const {
    const double x = x_.value(context.now);
    return Layout::cardRect(x, context.width, thumbSize(), context.size)
        .translated(0, drop_.value(context.now) + context.lineOffset);
}

QRectF PeggedView::localBounds(const Look& look, const Glass::Cache& cache) const {
    const QSizeF card = look.card;
    const double s = std::max(look.scale, 1.0);
    QRectF area = Glass::Cache::pinArea();
    area |= QRectF(-card.width() * s / 2, cardTop, card.width() * s, card.height() * s) +
            Glass::Cache::shadowMargins();
    if (look.badge > 0)
        area |= Glass::Cache::badgeArea().translated(-card.width() / 2 + badgeInset + badgeRadius,
                                                     cardTop + badgeInset + badgeRadius);
    if (look.copied > 0)
        area |= cache.copiedTagArea()
                    .translated(0, cardTop + card.height() + tagDrop)
                    .adjusted(0, -tagSlide, 0, 0);
    return area;
}

QRectF PeggedView::bounds(const Look& look, const Glass::Cache& cache) const {
    if (!look.visible)
        return {};
    QTransform transform;
    transform.translate(look.x, look.top + look.shift);
    transform.rotate(look.angle);
    return transform.mapRect(localBounds(look, cache)).adjusted(-1, -1, 1, 1);
}

PeggedView::BodyKey PeggedView::bodyKey(const Glass::Cache& cache, QSizeF card) const {
    return {item_.thumb, card, cache.dpr(), cache.appearance()};
}

PeggedView::UprightKey PeggedView::uprightKey(const Glass::Cache& cache, const Look& look) const {
    UprightKey key{look, bodyKey(cache, look.card)};
    key.look.x = key.look.top = key.look.shift = key.look.angle = key.look.opacity = 0;
    return key;
}

void PeggedView::prepareBody(const Glass::Cache& cache, QSizeF card) {
    const BodyKey key = bodyKey(cache, card);
    if (key == bodyKey_ && !body_.isNull())
        return;
    body_ = Glass::cardBody(item_.thumb ? *item_.thumb : QImage(), card - QSizeF(8, 8), movie_, cache.dpr(),
                            cache.appearance());
    bodyKey_ = key;
}

void PeggedView::paintLocal(QPainter& painter, Glass::Cache& cache, const Look& look, Pieces pieces) {
    // Every piece is a picture with a transparent rim, so its rotated edges need no antialiasing, which
    // would more than double the cost of drawing it.
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QSizeF card = look.card;
    const QPointF cardTopLeft(-card.width() / 2, cardTop);
    const double base = painter.opacity();
    prepareBody(cache, card);

    painter.save();
    painter.translate(0, cardTop);
    painter.scale(look.scale, look.scale);
    painter.translate(0, -cardTop);
    const double group = base * (look.dragging ? 0.45 : 1);
    // Shadows are blurred already; sampling them plainly is cheaper and looks the same.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (look.hover < 1) {
        painter.setOpacity(group * (1 - look.hover));
        Glass::draw(painter, cache.cardShadow(card, false), cardTopLeft);
    }
    if (look.hover > 0) {
        painter.setOpacity(group * look.hover);
        Glass::draw(painter, cache.cardShadow(card, true), cardTopLeft);
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setOpacity(group);
    Glass::draw(painter, body_, cardTopLeft);
    painter.restore();

    if (look.badge > 0) {
        painter.save();
        painter.translate(cardTopLeft + QPointF(badgeInset + badgeRadius, badgeInset + badgeRadius));
        const double s = 0.6 + 0.4 * look.hover;
        painter.scale(s, s);
        painter.setOpacity(base * look.badge);
        Glass::draw(painter, cache.badge(inInbox_ ? Glass::Icon::xmark : Glass::Icon::eyeSlash), {0, 0});
        painter.restore();
    }
    if (look.copied > 0 && pieces == Pieces::all) {
        painter.setOpacity(base * look.copied);
        Glass::draw(painter, cache.copiedTag(), tagAnchor(look));
    }
    painter.setOpacity(base);
    if (pieces == Pieces::upright)
        Glass::paintPin(painter, cache.dpr());
    else
        Glass::draw(painter, cache.pin(), {0, 0});
}

void PeggedView::buildUpright(Glass::Cache& cache, const Look& look, const UprightKey& key) {
    const qreal dpr = cache.dpr();
    const QSizeF card = look.card;
    const QPointF cardTopLeft(-card.width() / 2, cardTop);
    prepareBody(cache, card);
    // Only what this state paints: every transparent pixel would be resampled in every frame.
    QTransform squeeze;
    squeeze.translate(0, cardTop);
    squeeze.scale(look.scale, look.scale);
    squeeze.translate(0, -cardTop);
    QRectF area = body_.rect(cardTopLeft);
    if (look.hover < 1)
        area |= cache.cardShadow(card, false).rect(cardTopLeft);
    if (look.hover > 0)
        area |= cache.cardShadow(card, true).rect(cardTopLeft);
    area = squeeze.mapRect(area) | Glass::Cache::pinArea();
    if (look.badge > 0) {
        const double s = 0.6 + 0.4 * look.hover;
        const QRectF badge = Glass::Cache::badgeArea();
        area |= QRectF(badge.topLeft() * s, badge.size() * s)
                    .translated(cardTopLeft + QPointF(badgeInset + badgeRadius, badgeInset + badgeRadius));
    }
    // On the body's pixel grid, so the picture, the largest piece, is copied in without resampling.
    const QPointF grid = cardTopLeft + body_.origin;
    const double left = std::floor((area.left() - grid.x()) * dpr),
                 top = std::floor((area.top() - grid.y()) * dpr);
    const QSize pixels(int(std::ceil((area.right() - grid.x()) * dpr) - left),
                       int(std::ceil((area.bottom() - grid.y()) * dpr) - top));
    if (upright_.size() != pixels || upright_.devicePixelRatio() != dpr) {
        upright_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        upright_.setDevicePixelRatio(dpr);
    }
    upright_.fill(Qt::transparent);
    uprightOrigin_ = grid + QPointF(left, top) / dpr;
    QPainter painter(&upright_);
    painter.translate(-uprightOrigin_);
    paintLocal(painter, cache, look, Pieces::upright);
    painter.end();
    // A shadow's blur fades to nothing before the end of its picture: that rim costs as much as the rest.
    uprightPart_ = Glass::paintedArea(upright_);
    uprightKey_ = key;
    haveUpright_ = true;
}

void PeggedView::drawUpright(QPainter& painter, Glass::Cache& cache, const Look& look) const {
    painter.save();
    painter.rotate(look.angle);
    if (!uprightPart_.isEmpty())
        Glass::drawTransformed(painter, upright_,
                               uprightOrigin_ + QPointF(uprightPart_.topLeft()) / upright_.devicePixelRatio(),
                               uprightPart_);
    if (look.copied > 0) {
        const Glass::Sprite& tag = cache.copiedTag();
        painter.setOpacity(painter.opacity() * look.copied);
        Glass::drawTransformed(painter, tag.image, tagAnchor(look) + tag.origin);
    }
    painter.restore();
}

void PeggedView::drawTurned(QPainter& painter, Glass::Cache& cache, const Look& look, bool fromUpright) {
    if (fromUpright) {
        drawUpright(painter, cache, look);
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.rotate(look.angle);
    paintLocal(painter, cache, look);
    painter.restore();
}

void PeggedView::buildComposite(Glass::Cache& cache, const Look& look, const CompositeKey& key,
                                bool fromUpright) {
    const qreal dpr = cache.dpr();
    const double ax = look.x * dpr, ay = look.top * dpr;
    const double fx = ax - std::floor(ax), fy = ay - std::floor(ay);
    const QRectF area = QTransform().rotate(look.angle).mapRect(localBounds(look, cache));
    const int left = int(std::floor(fx + area.left() * dpr)), top = int(std::floor(fy + area.top() * dpr));
    const int right = int(std::ceil(fx + area.right() * dpr)),
              bottom = int(std::ceil(fy + area.bottom() * dpr));
    const QSize pixels(std::max(1, right - left), std::max(1, bottom - top));
    if (composite_.size() != pixels || composite_.devicePixelRatio() != dpr) {
        composite_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        composite_.setDevicePixelRatio(dpr);
    }
    composite_.fill(Qt::transparent);
    QPainter painter(&composite_);
    painter.translate((fx - left) / dpr, (fy - top) / dpr);
    drawTurned(painter, cache, look, fromUpright);
    compositeOffset_ = {left, top};
    compositeKey_ = key;
    haveComposite_ = true;
}

void PeggedView::paint(QPainter& painter, Glass::Cache& cache, const Look& look) {
    if (!look.visible)
        return;
    const qreal dpr = cache.dpr();
    const UprightKey upright = uprightKey(cache, look);
    CompositeKey key{look, upright.body};
    key.look.x = look.x * dpr - std::floor(look.x * dpr);
    key.look.top = look.top * dpr - std::floor(look.top * dpr);
    key.look.shift = 0;
    key.look.opacity = 0;

    const bool still = key == lastKey_;
    const bool steady = upright == lastUprightKey_;
    lastKey_ = key;
    lastUprightKey_ = upright;
    if (!(haveComposite_ && key == compositeKey_)) {
        const bool cached = haveUpright_ && upright == uprightKey_;
        // While the state itself changes (hover, squeeze, badge, tag) the pieces are drawn straight, each
        // resampled once, rather than the whole card upright first in every frame. A squeezed or lifted
        // card too: scaled upright and then turned, its picture would be resampled twice and look softer.
        const bool fromUpright = look.scale == 1 && (cached || still || steady);
        if (fromUpright && !cached)
            buildUpright(cache, look, upright);
        if (!still) {
            painter.save();
            painter.translate(look.x, look.top + look.shift);
            painter.setOpacity(painter.opacity() * look.opacity);
            drawTurned(painter, cache, look, fromUpright);
            painter.restore();
            return;
        }
        buildComposite(cache, look, key, fromUpright);
    }
    const double left = std::floor(look.x * dpr) + compositeOffset_.x();
    const double top = std::floor(look.top * dpr) + std::round(look.shift * dpr) + compositeOffset_.y();
    painter.save();
    painter.setOpacity(painter.opacity() * look.opacity);
    // Whole pixels: with no resampling asked for, Qt copies them on this thread rather than its pool.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QPointF(left / dpr, top / dpr), composite_);
    painter.restore();
}

void PeggedView::discardPictures() {
    body_ = {};
    bodyKey_ = {};
    upright_ = {};
    haveUpright_ = false;
    uprightKey_ = lastUprightKey_ = {};
    composite_ = {};
    haveComposite_ = false;
    lastKey_ = {};
}

} // namespace pegwillow
