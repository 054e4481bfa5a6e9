#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>
#include <optional>

namespace pegwillow {

namespace Layout {

enum class Size { small, medium, large };
inline constexpr std::array<Size, 3> allSizes{Size::small, Size::medium, Size::large};

QString rawValue(Size size);
Size sizeFromRaw(const QString& raw); // anything unknown is medium

// The current size from the "lineSize" setting.
Size size();
void setSize(Size size);

double cardWidth(Size size);    // 120, 150, 202.5
double cardHeight(Size size);   // 83.2, 104, 140.4
int thumbnailPixels(Size size); // 256, 320, 432

// Halves away from zero, as every layout number is rounded.
int rounded(double value);
int roundedWidth(Size size);
int roundedHeight(Size size);
int pitch(Size size);       // rounded width + 24
int panelHeight(Size size); // rounded height + 106

// Capacity from the panel width: how many cards fit side by side, and how many the line keeps.
struct Capacity {
    int visibleCount;
    int maxItems;
};
Capacity capacity(double panelWidth, Size size, std::optional<int> keepOnLine);

// Everything below is in the line area's own space: origin top left, y down, W its width.
double ropeSag(double width);              // min(0.018 W, 30)
QPainterPath ropePath(double width);       // the drawn curve
double ropeHeight(double x, double width); // the parabola the cards hang from

// The centre x of card `index` among `count` items (falling ones included).
double cardCenterX(int index, int count, double width, Size size, int visibleCount, double scroll,
                   bool keepOnLine);
double edgeFade(double x, double width);

// The clothespin is 9 × 26 points and the rope crosses it 9.5 points below its top; the card's top edge
// tucks under the pin's lower 12 points, and 4 points of glass surround the picture.
inline constexpr double pinWidth = 9, pinHeight = 26, pinOverlap = 12, ropeBelowPinTop = 9.5;
inline constexpr double cardBelowPin = pinHeight - pinOverlap; // the card's top edge below the pin's top
inline constexpr double cardPadding = 4;

// The card view's frame (pin and card) for a card centred at x: top at ropeY - 9.5, bottom 9.5 above the
// panel's.
QRectF cardViewFrame(double x, double width, Size size);
// The thumbnail fitted into the card's image box; the whole box when the thumbnail has no area.
QSizeF fittedImageSize(QSizeF thumbnail, Size size);
// The glass card (image plus 4 points of padding) hanging from the rope at x.
QRectF cardRect(double x, double width, QSizeF thumbnail, Size size);

double hiddenOffset(Size size); // how far up the line area moves when hidden: rounded height + 118
QPointF hintCenter(double width);

} // namespace Layout

} // namespace pegwillow
