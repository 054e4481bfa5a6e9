#pragma once

#include <QImage>

class QPainter;

namespace pegwillow {

// The sagging rope across the line area: shadow, body and highlight strokes of the layout's rope curve,
// fading out towards both ends. It only changes with the width, so it is drawn once into an image.
class Rope {
public:
    // Paints the rope for a line area `width` points wide, origin at the area's top left.
    void paint(QPainter& painter, double width, qreal dpr);
    // The area the rope covers, in points.
    static QRectF bounds(double width);

private:
    QImage render(double width, qreal dpr) const;

    QImage image_;
    double width_ = -1;
    qreal dpr_ = 0;
};

} // namespace pegwillow
