#include "line/Rope.h"

#include "line/Glass.h"
#include "line/Layout.h"

#include <QLinearGradient>
#include <QPainter>

#include <cmath>

namespace pegwillow {

QRectF Rope::bounds(double width) {
    // The curve dips to 10 + sag; strokes and the shadow's blur reach a few points beyond.
    return {0, 0, std::max(0.0, width), 10 + Layout::ropeSag(width) + 8};
}

QImage Rope::render(double width, qreal dpr) const {
    const QRectF area = bounds(width);
    QImage image(std::max(1, int(std::ceil(area.width() * dpr))),
                 std::max(1, int(std::ceil(area.height() * dpr))), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    const QPainterPath path = Layout::ropePath(width);

    QPainterPathStroker stroker;
    stroker.setWidth(1.4);
    stroker.setCapStyle(Qt::RoundCap);
    const Glass::Sprite shadow = Glass::shadow(stroker.createStroke(path), 0.6, {0, 1.2}, 0.22, dpr);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    Glass::draw(painter, shadow, {0, 0});
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgbF(0.55f, 0.55f, 0.55f), 1.2, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(path);
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.45f), 0.4, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(path.translated(0, -0.35));

    QLinearGradient fade(0, 0, width, 0);
    fade.setColorAt(0, Qt::transparent);
    fade.setColorAt(0.08, Qt::black);
    fade.setColorAt(0.92, Qt::black);
    fade.setColorAt(1, Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.fillRect(area, fade);
    return image;
}

void Rope::paint(QPainter& painter, double width, qreal dpr) {
    if (width <= 0)
        return;
    if (width != width_ || dpr != dpr_ || image_.isNull()) {
        image_ = render(width, dpr);
        width_ = width;
        dpr_ = dpr;
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false); // copied, not resampled
    painter.drawImage(QPointF(0, 0), image_);
    painter.restore();
}

} // namespace pegwillow
