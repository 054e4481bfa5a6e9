#include "items/TrimRangeBar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace pegwillow {

TrimRangeBar::TrimRangeBar(QWidget* parent)
    : QWidget(parent) {
    setMouseTracking(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize TrimRangeBar::sizeHint() const {
    return {240, 34};
}

void TrimRangeBar::setDuration(Seconds duration) {
    duration_ = std::isfinite(duration) ? std::max(0.0, duration) : 0.0;
    start_ = 0;
    end_ = duration_;
    position_ = std::clamp(position_, 0.0, duration_);
    update();
}

void TrimRangeBar::setRange(Seconds start, Seconds end) {
    const Seconds length = std::min(minimumLength, duration_);
    start_ = std::clamp(start, 0.0, duration_ - length);
    end_ = std::clamp(end, start_ + length, duration_);
    update();
}

void TrimRangeBar::setPosition(Seconds position) {
    position_ = std::clamp(position, 0.0, duration_);
    update();
}

void TrimRangeBar::setTrimming(bool trimming) {
    trimming_ = trimming;
    dragged_.reset();
    update();
}

QRectF TrimRangeBar::track() const {
    return QRectF(handleWidth, 4, std::max(1.0, width() - 2 * handleWidth), height() - 8.0);
}

double TrimRangeBar::xForTime(Seconds time) const {
    const QRectF t = track();
    return duration_ > 0 ? t.left() + t.width() * std::clamp(time / duration_, 0.0, 1.0) : t.left();
}

Seconds TrimRangeBar::timeAtX(double x) const {
    const QRectF t = track();
    return duration_ * std::clamp((x - t.left()) / t.width(), 0.0, 1.0);
}

// The start handle sits just left of the start, the end handle just right of the end, so that the two
// never cover each other.
QRectF TrimRangeBar::handleRect(Handle handle) const {
    const QRectF t = track();
    if (handle == Handle::start)
        return QRectF(xForTime(start_) - handleWidth, t.top(), handleWidth, t.height());
    return QRectF(xForTime(end_), t.top(), handleWidth, t.height());
}

void TrimRangeBar::moveHandle(Handle handle, Seconds time) {
    if (handle == Handle::start)
        setRange(time, end_);
    else
        setRange(start_, time);
    if (onHandleMoved)
        onHandleMoved(handle, handle == Handle::start ? start_ : end_);
}

void TrimRangeBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || duration_ <= 0)
        return QWidget::mousePressEvent(event);
    const QPointF at = event->position();
    if (trimming_) {
        // Pressed a little outside, a handle still counts: they are narrow.
        for (Handle handle : {Handle::end, Handle::start}) {
            const QRectF r = handleRect(handle).adjusted(-4, -4, 4, 4);
            if (r.contains(at)) {
                dragged_ = handle;
                const double edge = handle == Handle::start ? r.right() - 4 : r.left() + 4;
                grabOffset_ = edge - at.x();
                moveHandle(handle, timeAtX(at.x() + grabOffset_));
                return;
            }
        }
    }
    const Seconds time = timeAtX(at.x());
    setPosition(time);
    if (onSeek)
        onSeek(position_);
}

void TrimRangeBar::mouseMoveEvent(QMouseEvent* event) {
    if (!dragged_)
        return QWidget::mouseMoveEvent(event);
    moveHandle(*dragged_, timeAtX(event->position().x() + grabOffset_));
}

void TrimRangeBar::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragged_)
        return QWidget::mouseReleaseEvent(event);
    moveHandle(*dragged_, timeAtX(event->position().x() + grabOffset_));
    dragged_.reset();
}

void TrimRangeBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF t = track();
    const QPalette& colours = palette();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.color(QPalette::Mid));
    painter.drawRoundedRect(t, 3, 3);
    if (trimming_ && duration_ > 0) {
        // The kept range framed in yellow, as trimming controls commonly show it.
        const QColor frame(0xf5, 0xc2, 0x11);
        const QRectF kept(xForTime(start_), t.top(), xForTime(end_) - xForTime(start_), t.height());
        painter.setBrush(colours.color(QPalette::Light));
        painter.drawRect(kept);
        QPainterPath outline;
        outline.addRoundedRect(handleRect(Handle::start).united(handleRect(Handle::end)), 4, 4);
        QPainterPath inner;
        inner.addRect(kept.adjusted(0, 3, 0, -3));
        painter.setBrush(frame);
        painter.drawPath(outline.subtracted(inner));
        painter.setBrush(QColor(0, 0, 0, 140));
        for (Handle handle : {Handle::start, Handle::end}) {
            const QRectF h = handleRect(handle);
            painter.drawRoundedRect(
                QRectF(h.center().x() - 1, h.top() + h.height() * 0.3, 2, h.height() * 0.4), 1, 1);
        }
    }
    if (duration_ > 0) {
        const double x = xForTime(position_);
        painter.setBrush(colours.color(QPalette::Highlight));
        painter.drawRect(QRectF(x - 1, 0, 2, height()));
    }
}

} // namespace pegwillow
