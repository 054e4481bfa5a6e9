#include "line/Layout.h"

#include "platform/Defaults.h"

#include <algorithm>
#include <cmath>

namespace pegwillow::Layout {

QString rawValue(Size size) {
    switch (size) {
    case Size::small:
        return QStringLiteral("small");
    case Size::large:
        return QStringLiteral("large");
    case Size::medium:
        break;
    }
    return QStringLiteral("medium");
}

Size sizeFromRaw(const QString& raw) {
    if (raw == QLatin1String("small"))
        return Size::small;
    if (raw == QLatin1String("large"))
        return Size::large;
    return Size::medium;
}

Size size() {
    return sizeFromRaw(Defaults::standard().string("lineSize").value_or(QString()));
}
void setSize(Size size) {
    Defaults::standard().set("lineSize", rawValue(size));
}

double cardWidth(Size size) {
    switch (size) {
    case Size::small:
        return 120;
    case Size::large:
        return 202.5;
    case Size::medium:
        break;
    }
    return 150;
}

double cardHeight(Size size) {
    switch (size) {
    case Size::small:
        return 83.2;
    case Size::large:
        return 140.4;
    case Size::medium:
        break;
    }
    return 104;
}

int thumbnailPixels(Size size) {
    switch (size) {
    case Size::small:
        return 256;
    case Size::large:
        return 432;
    case Size::medium:
        break;
    }
    return 320;
}

int rounded(double value) {
    return int(std::round(value));
}
int roundedWidth(Size size) {
    return rounded(cardWidth(size));
}
int roundedHeight(Size size) {
    return rounded(cardHeight(size));
}
int pitch(Size size) {
    return roundedWidth(size) + 24;
}
int panelHeight(Size size) {
    return roundedHeight(size) + 106;
}

Capacity capacity(double panelWidth, Size size, std::optional<int> keepOnLine) {
    const int n = std::clamp(int((panelWidth - 200) / pitch(size)), 3, 12);
    return {n, keepOnLine && *keepOnLine > n ? *keepOnLine : n};
}

double ropeSag(double width) {
    return std::min(0.018 * width, 30.0);
}

QPainterPath ropePath(double width) {
    QPainterPath path(QPointF(-20, 10));
    path.quadTo(QPointF(width / 2, 10 + 2 * ropeSag(width)), QPointF(width + 20, 10));
    return path;
}

double ropeHeight(double x, double width) {
    if (width <= 0)
        return 10;
    const double t = x / width;
    return 10 + 4 * ropeSag(width) * t * (1 - t);
}

double cardCenterX(int index, int count, double width, Size size, int visibleCount, double scroll,
                   bool keepOnLine) {
    const double p = pitch(size);
    if (!keepOnLine || visibleCount >= count) {
        if (count <= 1)
            return width / 2;
        const double spacing = std::min(p, std::max(0.0, width - 200) / (count - 1));
        return width / 2 + (index - (count - 1) / 2.0) * spacing;
    }
    return scroll + width / 2 + (visibleCount - 1) * p / 2 - (count - 1 - index) * p;
}

double edgeFade(double x, double width) {
    return std::clamp(std::min(x, width - x) / 90, 0.0, 1.0);
}

QRectF cardViewFrame(double x, double width, Size size) {
    const double ropeY = ropeHeight(x, width);
    const double w = roundedWidth(size);
    const double h = roundedHeight(size) + 106 - ropeY;
    return {x - w / 2, ropeY - ropeBelowPinTop, w, h};
}

QSizeF fittedImageSize(QSizeF thumbnail, Size size) {
    const QSizeF box(roundedWidth(size) - 14, roundedHeight(size));
    if (!(thumbnail.width() > 0) || !(thumbnail.height() > 0))
        return box;
    const double k = std::min(box.width() / thumbnail.width(), box.height() / thumbnail.height());
    return {thumbnail.width() * k, thumbnail.height() * k};
}

QRectF cardRect(double x, double width, QSizeF thumbnail, Size size) {
    const QSizeF image = fittedImageSize(thumbnail, size);
    const QSizeF card(image.width() + 2 * cardPadding, image.height() + 2 * cardPadding);
    return {x - card.width() / 2, ropeHeight(x, width) - ropeBelowPinTop + cardBelowPin, card.width(),
            card.height()};
}

double hiddenOffset(Size size) {
    return roundedHeight(size) + 118;
}

QPointF hintCenter(double width) {
    return {width / 2, width <= 0 ? 44.0 : 10 + ropeSag(width) + 34};
}

} // namespace pegwillow::Layout
