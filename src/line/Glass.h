#pragma once

#include "line/Layout.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QMarginsF>
#include <QPainterPath>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <tuple>

class QPainter;
class QPalette;

namespace pegwillow {

// The line's materials and small pieces, approximated without a background blur: translucent fills,
// gradient outlines, hairlines, and soft shadows blurred once into cached images.
namespace Glass {

struct Appearance {
    bool dark = false;
    QColor primary{0, 0, 0, 217};
    QColor secondary{0, 0, 0, 128};

    static Appearance from(const QPalette& palette);
    bool operator==(const Appearance&) const = default;
};

enum class Material { ultraThin, regular };
enum class Icon { playFill, xmark, eyeSlash, checkmark };

// A picture with the point its top-left corner sits at, relative to an anchor, in points.
struct Sprite {
    QImage image;
    QPointF origin;
    bool isNull() const { return image.isNull(); }
    QRectF rect(QPointF anchor) const; // in points
};
void draw(QPainter& painter, const Sprite& sprite, QPointF anchor);
// The `part` of `image` (all of it when empty), its top left at `origin`, under the painter's turned or
// scaled transform, resampled smoothly. Qt's raster engine
// hands a draw of more than 95 rows to its thread pool, whose wake-ups cost about as much again as the
// drawing; drawn in bands of fewer rows, it stays on this thread and takes about as long.
void drawTransformed(QPainter& painter, const QImage& image, QPointF origin, QRect part = {});
// The smallest rectangle of `image` outside which every pixel is fully transparent.
QRect paintedArea(const QImage& image);

// The glass decoration on a shape: material behind, gradient outline and a hairline just outside in front.
void fillMaterial(QPainter& painter, const QPainterPath& shape, Material material,
                  const Appearance& appearance);
void strokeOutline(QPainter& painter, const QRectF& shape, double cornerRadius);
// A symbol drawn in a square of `size` points (about the size of a glyph of that point size), bold.
void drawIcon(QPainter& painter, Icon icon, QPointF centre, double size, const QColor& color);

// Black, blurred with a Gaussian of `blur` points (a shadow's radius is twice that), at `opacity`.
Sprite shadow(const QPainterPath& shape, double blur, QPointF offset, double opacity, qreal dpr);
// How far such a shadow reaches beyond its shape, in points.
double shadowReach(double blur);

// The card's shadow, a rounded rectangle of the card's outline moved `offset` points down.
struct ShadowStyle {
    double blur, offset, opacity;
};
ShadowStyle cardShadowStyle(bool hovering);

// How far a card has grown into its glass. The defaults are the card on the line; a flight grows from a
// bare photo into them.
struct CardShape {
    double radius = 16;                 // of the glass frame
    double inset = Layout::cardPadding; // between the glass and the photo
    double chrome = 1;                  // opacity of the glass, the outlines and the play badge
};
// Paints the photo into `target`, its corners rounded by `radius`.
using PhotoPainter = std::function<void(QPainter& painter, const QRectF& target, double radius)>;
// The card in `card` (points, the painter's space): the glass, the photo, the photo's inner border, a play
// badge for movies and the glass outline; no shadow and no pin. With `photoOpaque`, nothing is painted
// under the photo, where it could not be seen.
void paintCard(QPainter& painter, const QRectF& card, const CardShape& shape, bool movie,
               const Appearance& appearance, const PhotoPainter& photo, bool photoOpaque = false);

// The glass card: the thumbnail fitted to `imageSize`, clipped with radius 12, its inner border, a play
// badge for movies, 4 points of padding and the glass frame with radius 16. Anchored at the card's top left.
Sprite cardBody(const QImage& thumbnail, QSizeF imageSize, bool movie, qreal dpr,
                const Appearance& appearance);
// The clothespin with its own shadow, anchored at the pin's top centre.
Sprite pin(qreal dpr);
// The same pin painted at the painter's origin, for a picture whose pixels do not line up with the pin's.
void paintPin(QPainter& painter, qreal dpr);

// The pieces every card shares, rendered once per device pixel ratio and appearance.
class Cache {
public:
    void setTexts(const QString& hintText, const QString& copiedText);
    // Clears the pictures when the ratio or the appearance changed.
    void prepare(qreal dpr, const Appearance& appearance);

    const Sprite& pin();                                  // anchored at the pin's top centre
    const Sprite& badge(Icon icon);                       // anchored at its centre
    const Sprite& copiedTag();                            // anchored at its bottom centre
    const Sprite& hint();                                 // anchored at its centre
    const Sprite& cardShadow(QSizeF card, bool hovering); // anchored at the card's top left
    // Where the pieces reach around their anchors, in points, at any ratio.
    static QMarginsF shadowMargins(); // around the card
    static QRectF pinArea();
    static QRectF badgeArea();
    QRectF copiedTagArea() const;

    qreal dpr() const { return dpr_; }
    const Appearance& appearance() const { return appearance_; }

private:
    qreal dpr_ = 0;
    Appearance appearance_;
    QString hintText_, copiedText_;
    QSizeF tagCapsule_;
    Sprite pin_, tag_, hint_;
    QHash<int, Sprite> badges_;
    std::map<std::tuple<int, int, bool>, Sprite> shadows_;
};

} // namespace Glass

} // namespace pegwillow
