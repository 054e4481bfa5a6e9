#include "line/Glass.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPaintEngine>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>
#include <vector>

namespace pegwillow::Glass {

namespace {

constexpr ShadowStyle restingShadow{5, 5, 0.18}; // a shadow radius of 10 points
constexpr ShadowStyle hoverShadow{7, 8, 0.26};   // and of 14 while the pointer is over the card

QImage canvas(QSizeF points, qreal dpr) {
    QImage image(std::max(1, int(std::ceil(points.width() * dpr))),
                 std::max(1, int(std::ceil(points.height() * dpr))), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    return image;
}

QPainterPath rounded(const QRectF& rect, double radius) {
    QPainterPath path;
    radius = std::min({radius, rect.width() / 2, rect.height() / 2});
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QColor white(double opacity) {
    return QColor::fromRgbF(1, 1, 1, float(opacity));
}
QColor black(double opacity) {
    return QColor::fromRgbF(0, 0, 0, float(opacity));
}

// Box sizes whose three passes approximate a Gaussian of `sigma` pixels.
std::vector<int> boxesForGauss(double sigma) {
    const int n = 3;
    const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const int m = int(
        std::round((12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4.0 * lower - 4)));
    std::vector<int> sizes;
    for (int i = 0; i < n; ++i)
        sizes.push_back(i < m ? lower : upper);
    return sizes;
}

// One running-sum box pass over a line of `count` samples spaced `stride` apart; outside is transparent.
void boxLine(uchar* data, int count, int stride, int radius, std::vector<int>& scratch) {
    scratch.assign(std::size_t(count), 0);
    for (int i = 0; i < count; ++i)
        scratch[std::size_t(i)] = data[i * stride];
    const int width = 2 * radius + 1;
    int sum = 0;
    for (int i = -radius; i <= radius; ++i)
        if (i >= 0 && i < count)
            sum += scratch[std::size_t(i)];
    for (int i = 0; i < count; ++i) {
        data[i * stride] = uchar((sum + width / 2) / width);
        const int out = i - radius, in = i + radius + 1;
        if (out >= 0)
            sum -= scratch[std::size_t(out)];
        if (in < count)
            sum += scratch[std::size_t(in)];
    }
}

void blurAlpha(QImage& alpha, double sigma) {
    if (sigma <= 0.2)
        return;
    std::vector<int> scratch;
    for (int box : boxesForGauss(sigma)) {
        const int radius = (box - 1) / 2;
        if (radius <= 0)
            continue;
        for (int y = 0; y < alpha.height(); ++y)
            boxLine(alpha.scanLine(y), alpha.width(), 1, radius, scratch);
        for (int x = 0; x < alpha.width(); ++x)
            boxLine(alpha.bits() + x, alpha.height(), int(alpha.bytesPerLine()), radius, scratch);
    }
}

void strokeShape(QPainter& painter, const QRectF& shape, double radius, const QBrush& brush, double width) {
    painter.setPen(QPen(brush, width));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(rounded(shape, radius));
}

QFont font(int pixels, QFont::Weight weight) {
    QFont f = QGuiApplication::font();
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

Sprite circleBadge(double diameter, Icon icon, double iconSize, qreal dpr, const Appearance& appearance) {
    const double margin = 1; // room for the hairline
    Sprite sprite{canvas({diameter + 2 * margin, diameter + 2 * margin}, dpr),
                  {-diameter / 2 - margin, -diameter / 2 - margin}};
    QPainter painter(&sprite.image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(margin, margin, diameter, diameter);
    QPainterPath shape;
    shape.addEllipse(circle);
    fillMaterial(painter, shape, Material::ultraThin, appearance);
    drawIcon(painter, icon, circle.center(), iconSize, appearance.primary);
    strokeOutline(painter, circle, diameter / 2);
    return sprite;
}

} // namespace

Appearance Appearance::from(const QPalette& palette) {
    Appearance a;
    a.dark = palette.color(QPalette::Window).lightness() < 128;
    QColor text = palette.color(QPalette::WindowText);
    text.setAlphaF(0.85f);
    a.primary = text;
    text.setAlphaF(0.5f);
    a.secondary = text;
    return a;
}

QRectF Sprite::rect(QPointF anchor) const {
    const qreal dpr = image.devicePixelRatio();
    return {anchor + origin, QSizeF(image.width() / dpr, image.height() / dpr)};
}

void draw(QPainter& painter, const Sprite& sprite, QPointF anchor) {
    if (!sprite.isNull())
        painter.drawImage(sprite.rect(anchor), sprite.image);
}

void drawTransformed(QPainter& painter, const QImage& image, QPointF origin, QRect part) {
    constexpr int bandRows = 80;
    if (part.isEmpty())
        part = image.rect();
    if (image.isNull() || part.isEmpty())
        return;
    const qreal imageDpr = image.devicePixelRatio();
    const QRectF picture(origin, QSizeF(part.size()) / imageDpr);
    const QRect reach = painter.deviceTransform().mapRect(picture).toAlignedRect();
    const QTransform world = painter.worldTransform();
    // The device transform is the world's scaled by the ratio of the device painted on, which is not the
    // widget's while a widget renders into an image: bands are whole rows of that device.
    const QPaintDevice* device = painter.paintEngine() ? painter.paintEngine()->paintDevice() : nullptr;
    const qreal dpr = device ? device->devicePixelRatio() : 1;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int y = reach.top(); y <= reach.bottom(); y += bandRows) {
        painter.save();
        painter.resetTransform();
        painter.setClipRect(QRectF(reach.left() / dpr, y / dpr, reach.width() / dpr, bandRows / dpr),
                            Qt::IntersectClip);
        painter.setWorldTransform(world);
        painter.drawImage(picture, image, part);
        painter.restore();
    }
    painter.restore();
}

QRect paintedArea(const QImage& image) {
    Q_ASSERT(image.format() == QImage::Format_ARGB32_Premultiplied);
    int left = image.width(), right = -1, top = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int first = 0;
        while (first < image.width() && qAlpha(line[first]) == 0)
            ++first;
        if (first == image.width())
            continue;
        int last = image.width() - 1;
        while (qAlpha(line[last]) == 0)
            --last;
        left = std::min(left, first);
        right = std::max(right, last);
        if (top < 0)
            top = y;
        bottom = y;
    }
    return top < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

void fillMaterial(QPainter& painter, const QPainterPath& shape, Material material,
                  const Appearance& appearance) {
    const QRectF bounds = shape.boundingRect();
    QLinearGradient gradient(bounds.topLeft(), bounds.bottomLeft());
    if (material == Material::regular) {
        const QColor c = appearance.dark ? QColor(44, 44, 46, 214) : QColor(250, 250, 250, 208);
        gradient.setColorAt(0, c);
        gradient.setColorAt(1, c);
    } else if (appearance.dark) {
        gradient.setColorAt(0, QColor(40, 40, 44, 112));
        gradient.setColorAt(1, QColor(28, 28, 30, 92));
    } else {
        gradient.setColorAt(0, white(0.40));
        gradient.setColorAt(1, white(0.27));
    }
    painter.fillPath(shape, gradient);
}

void strokeOutline(QPainter& painter, const QRectF& shape, double cornerRadius) {
    QLinearGradient edge(shape.topLeft(), shape.bottomLeft());
    edge.setColorAt(0, white(0.55));
    edge.setColorAt(1, white(0.12));
    strokeShape(painter, shape, cornerRadius, edge, 0.75);
    strokeShape(painter, shape.adjusted(-0.5, -0.5, 0.5, 0.5), cornerRadius + 0.5, black(0.1), 0.5);
}

void drawIcon(QPainter& painter, Icon icon, QPointF centre, double size, const QColor& color) {
    // The same shapes as assets/icons/*.svg, in their 24-unit box.
    painter.save();
    painter.translate(centre);
    painter.scale(size * 1.2 / 24, size * 1.2 / 24);
    painter.translate(-12, -12);
    QPen pen(color, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setBrush(Qt::NoBrush);
    switch (icon) {
    case Icon::playFill: {
        QPainterPath triangle;
        triangle.moveTo(8, 5);
        triangle.lineTo(19, 12);
        triangle.lineTo(8, 19);
        triangle.closeSubpath();
        pen.setWidthF(2);
        painter.setPen(pen);
        painter.setBrush(color);
        painter.drawPath(triangle);
        break;
    }
    case Icon::xmark:
        painter.setPen(pen);
        painter.drawLine(QPointF(6, 6), QPointF(18, 18));
        painter.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case Icon::eyeSlash: {
        QPainterPath eye;
        eye.moveTo(2.5, 12);
        eye.quadTo(12, 3, 21.5, 12);
        eye.quadTo(12, 21, 2.5, 12);
        eye.closeSubpath();
        pen.setWidthF(2);
        painter.setPen(pen);
        painter.drawPath(eye);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(12, 12), 3.2, 3.2);
        pen.setWidthF(2.2);
        painter.setPen(pen);
        painter.drawLine(QPointF(4, 4), QPointF(20, 20));
        break;
    }
    case Icon::checkmark: {
        QPainterPath tick;
        tick.moveTo(5, 12.5);
        tick.lineTo(10, 17.5);
        tick.lineTo(19, 6.5);
        painter.setPen(pen);
        painter.drawPath(tick);
        break;
    }
    }
    painter.restore();
}

double shadowReach(double blur) {
    return std::ceil(3 * blur) + 1;
}

ShadowStyle cardShadowStyle(bool hovering) {
    return hovering ? hoverShadow : restingShadow;
}

Sprite shadow(const QPainterPath& shape, double blur, QPointF offset, double opacity, qreal dpr) {
    const double pad = shadowReach(blur);
    const QRectF bounds = shape.boundingRect();
    const QSize pixels(int(std::ceil((bounds.width() + 2 * pad) * dpr)),
                       int(std::ceil((bounds.height() + 2 * pad) * dpr)));
    QImage alpha(pixels, QImage::Format_Alpha8);
    alpha.fill(0);
    {
        QPainter painter(&alpha);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(dpr, dpr);
        painter.translate(pad - bounds.left(), pad - bounds.top());
        painter.fillPath(shape, Qt::black);
    }
    blurAlpha(alpha, blur * dpr);
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    const int level = int(std::lround(std::clamp(opacity, 0.0, 1.0) * 256));
    for (int y = 0; y < pixels.height(); ++y) {
        const uchar* in = alpha.constScanLine(y);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < pixels.width(); ++x)
            out[x] = qRgba(0, 0, 0, (in[x] * level) >> 8);
    }
    image.setDevicePixelRatio(dpr);
    return {image, bounds.topLeft() + offset - QPointF(pad, pad)};
}

void paintCard(QPainter& painter, const QRectF& card, const CardShape& shape, bool movie,
               const Appearance& appearance, const PhotoPainter& photo, bool photoOpaque) {
    const double r = std::max(0.0, shape.radius);
    const double k = std::max(0.0, shape.inset);
    const QRectF picture = card.adjusted(k, k, -k, -k);
    const double pictureRadius = std::max(r - k, 0.0);
    const bool hasPicture = picture.width() > 0 && picture.height() > 0;
    const double base = painter.opacity();
    const double chrome = base * shape.chrome;
    if (chrome > 0) {
        painter.setOpacity(chrome);
        QPainterPath glass = rounded(card, r);
        if (photoOpaque && hasPicture) {
            glass.setFillRule(Qt::OddEvenFill);
            glass.addPath(rounded(picture, pictureRadius));
        }
        fillMaterial(painter, glass, Material::ultraThin, appearance);
        painter.setOpacity(base);
    }
    if (hasPicture)
        photo(painter, picture, pictureRadius);
    if (chrome <= 0)
        return;
    painter.setOpacity(chrome);
    if (hasPicture)
        strokeShape(painter, picture.adjusted(0.25, 0.25, -0.25, -0.25), std::max(pictureRadius - 0.25, 0.0),
                    white(0.18), 0.5);
    if (movie) {
        const QRectF circle(card.center() - QPointF(14, 14), QSizeF(28, 28));
        QPainterPath badge;
        badge.addEllipse(circle);
        fillMaterial(painter, badge, Material::ultraThin, appearance);
        drawIcon(painter, Icon::playFill, circle.center(), 11, appearance.primary);
        strokeOutline(painter, circle, 14);
    }
    strokeOutline(painter, card, r);
    painter.setOpacity(base);
}

Sprite cardBody(const QImage& thumbnail, QSizeF imageSize, bool movie, qreal dpr,
                const Appearance& appearance) {
    const double margin = 1; // room for the hairline outside the edge
    const CardShape shape;
    const QSizeF card(imageSize.width() + 2 * shape.inset, imageSize.height() + 2 * shape.inset);
    Sprite sprite{canvas(card + QSizeF(2 * margin, 2 * margin), dpr), {-margin, -margin}};
    QPainter painter(&sprite.image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(margin, margin);
    paintCard(painter, QRectF(QPointF(0, 0), card), shape, movie, appearance,
              [&](QPainter& p, const QRectF& target, double radius) {
                  if (thumbnail.isNull())
                      return;
                  // Scaled once at device resolution, then masked so the rounded corners stay antialiased.
                  QImage layer = canvas(target.size(), dpr);
                  {
                      QPainter mask(&layer);
                      mask.setRenderHint(QPainter::Antialiasing);
                      mask.fillPath(rounded(QRectF(QPointF(0, 0), target.size()), radius), Qt::white);
                      mask.setCompositionMode(QPainter::CompositionMode_SourceIn);
                      const QImage scaled =
                          thumbnail.scaled(layer.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                      mask.drawImage(QRectF(QPointF(0, 0), target.size()), scaled);
                  }
                  p.drawImage(target, layer);
              });
    return sprite;
}

namespace {
constexpr double pinPad = 5;
} // namespace

QRectF Cache::pinArea() {
    return {-Layout::pinWidth / 2 - pinPad, -pinPad, Layout::pinWidth + 2 * pinPad,
            Layout::pinHeight + 2 * pinPad};
}

void paintPin(QPainter& painter, qreal dpr) {
    const QRectF body(-Layout::pinWidth / 2, 0, Layout::pinWidth, Layout::pinHeight);
    const Sprite drop = shadow(rounded(body, 3.5), 1, {0, 1.5}, 0.3, dpr);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter, drop, {0, 0});
    QLinearGradient metal(body.topLeft(), body.topRight());
    metal.setColorAt(0, QColor::fromRgbF(0.70f, 0.70f, 0.70f));
    metal.setColorAt(0.35, QColor::fromRgbF(0.93f, 0.93f, 0.93f));
    metal.setColorAt(0.65, QColor::fromRgbF(0.82f, 0.82f, 0.82f));
    metal.setColorAt(1, QColor::fromRgbF(0.62f, 0.62f, 0.62f));
    painter.fillPath(rounded(body, 3.5), metal);
    QLinearGradient edge(body.topLeft(), body.bottomLeft());
    edge.setColorAt(0, white(0.9));
    edge.setColorAt(1, black(0.18));
    strokeShape(painter, body, 3.5, edge, 0.6);
    painter.fillPath(rounded(QRectF(-2.5, 8.5, 5, 1.4), 0.7), black(0.32));
    painter.restore();
}

Sprite pin(qreal dpr) {
    const QRectF area = Cache::pinArea();
    Sprite sprite{canvas(area.size(), dpr), area.topLeft()};
    QPainter painter(&sprite.image);
    painter.translate(-area.topLeft());
    paintPin(painter, dpr);
    return sprite;
}

namespace {
constexpr double spriteMargin = 1, badgeDiameter = 20;
constexpr double tagIcon = 11, tagSpacing = 4;
} // namespace

void Cache::setTexts(const QString& hintText, const QString& copiedText) {
    if (hintText == hintText_ && copiedText == copiedText_)
        return;
    hintText_ = hintText;
    copiedText_ = copiedText;
    const QFontMetricsF metrics(font(11, QFont::DemiBold));
    const QSizeF label(tagIcon + tagSpacing + metrics.horizontalAdvance(copiedText_),
                       std::max(metrics.height(), tagIcon));
    tagCapsule_ = QSizeF(label.width() + 20, label.height() + 10);
    tag_ = {};
    hint_ = {};
}

void Cache::prepare(qreal dpr, const Appearance& appearance) {
    if (dpr == dpr_ && appearance == appearance_)
        return;
    dpr_ = dpr;
    appearance_ = appearance;
    pin_ = tag_ = hint_ = {};
    badges_.clear();
    shadows_.clear();
}

QRectF Cache::badgeArea() {
    const double r = badgeDiameter / 2 + spriteMargin;
    return {-r, -r, 2 * r, 2 * r};
}

QRectF Cache::copiedTagArea() const {
    const QSizeF size = tagCapsule_ + QSizeF(2 * spriteMargin, 2 * spriteMargin);
    return {QPointF(-size.width() / 2, -tagCapsule_.height() - spriteMargin), size};
}

const Sprite& Cache::pin() {
    if (pin_.isNull())
        pin_ = Glass::pin(dpr_);
    return pin_;
}

const Sprite& Cache::badge(Icon icon) {
    auto it = badges_.find(int(icon));
    if (it == badges_.end())
        it = badges_.insert(int(icon), circleBadge(badgeDiameter, icon, 8, dpr_, appearance_));
    return *it;
}

const Sprite& Cache::copiedTag() {
    if (!tag_.isNull())
        return tag_;
    const QFont f = font(11, QFont::DemiBold);
    const double icon = tagIcon, spacing = tagSpacing, margin = spriteMargin;
    const QSizeF capsule = tagCapsule_;
    const QSizeF label(capsule.width() - 20, capsule.height() - 10);
    tag_ = {canvas(copiedTagArea().size(), dpr_), copiedTagArea().topLeft()};
    QPainter painter(&tag_.image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.translate(margin, margin);
    const QRectF shape(QPointF(0, 0), capsule);
    fillMaterial(painter, rounded(shape, capsule.height() / 2), Material::ultraThin, appearance_);
    drawIcon(painter, Icon::checkmark, {10 + icon / 2, capsule.height() / 2}, icon, appearance_.primary);
    painter.setFont(f);
    painter.setPen(appearance_.primary);
    painter.drawText(QRectF(10 + icon + spacing, 5, label.width() - icon - spacing, label.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, copiedText_);
    strokeOutline(painter, shape, capsule.height() / 2);
    return tag_;
}

const Sprite& Cache::hint() {
    if (!hint_.isNull())
        return hint_;
    const QFont f = font(12, QFont::Medium);
    const QFontMetricsF metrics(f);
    const QSizeF capsule(metrics.horizontalAdvance(hintText_) + 24, metrics.height() + 12);
    hint_ = {canvas(capsule, dpr_), {-capsule.width() / 2, -capsule.height() / 2}};
    QPainter painter(&hint_.image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF shape(QPointF(0, 0), capsule);
    fillMaterial(painter, rounded(shape, capsule.height() / 2), Material::regular, appearance_);
    painter.setFont(f);
    painter.setPen(appearance_.secondary);
    painter.drawText(shape, Qt::AlignCenter, hintText_);
    return hint_;
}

const Sprite& Cache::cardShadow(QSizeF card, bool hovering) {
    const auto key =
        std::make_tuple(int(std::lround(card.width() * 4)), int(std::lround(card.height() * 4)), hovering);
    auto it = shadows_.find(key);
    if (it != shadows_.end())
        return it->second;
    if (shadows_.size() > 48)
        shadows_.clear(); // sizes follow the thumbnails' shapes; a handful are in use at a time
    const QPainterPath shape = rounded(QRectF(QPointF(0, 0), card), 16);
    const ShadowStyle style = cardShadowStyle(hovering);
    Sprite s = shadow(shape, style.blur, {0, style.offset}, style.opacity, dpr_);
    {
        // The opaque picture hides the shadow anyway; cutting it out keeps a faded card (dragging, edge
        // fade) from showing its own shadow through the picture.
        QPainter painter(&s.image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.fillPath(rounded(QRectF(QPointF(4, 4), card - QSizeF(8, 8)), 12).translated(-s.origin),
                         Qt::black);
    }
    return shadows_.emplace(key, std::move(s)).first->second;
}

QMarginsF Cache::shadowMargins() {
    const double pad = shadowReach(hoverShadow.blur);
    return {pad, pad - std::min(restingShadow.offset, hoverShadow.offset), pad, pad + hoverShadow.offset};
}

} // namespace pegwillow::Glass
