#pragma once

#include "editor/EditorMark.h"

#include <QPointF>
#include <QRectF>
#include <QSize>

#include <array>
#include <optional>
#include <vector>

namespace pegwillow {

// Pure functions over one mark, in image pixels (origin top-left, y down). Safe on any thread.
namespace EditorGeometry {

inline constexpr double textHeightLimit = 100'000; // height offered to the layout when measuring
inline constexpr double minimumTextBox = 2;
inline constexpr double minimumWrapWidth = 1;
inline constexpr double minimumResizedExtent = 2;
// Beyond any image side (80,000,000 × 1 is the widest legal image).
inline constexpr double maxCoordinate = 1e8;

// Whether every point is finite and within ±maxCoordinate. Other marks come only from corrupt input:
// they have empty bounds and no handles, are never hit, never moved and never drawn.
bool usable(const EditorMark& mark);

// The normalised box of the first and last point; the empty box at the origin without points.
QRectF spannedBox(const EditorMark& mark);

// The closed arrow head at tip b of a shaft from a, for stroke width `width`: tip, then the two base
// corners (length width × 4 + 12, 30° on each side of the shaft).
std::array<QPointF, 3> arrowHead(QPointF a, QPointF b, double width);

// A text mark's wrap width: textWidth (when finite and positive), else up to the right edge (at least
// 1 pixel).
double wrapWidth(const EditorMark& mark, QSize imageSize);

// Text marks: the measured box of their text; other marks: spannedBox. Empty at the origin without points.
QRectF bounds(const EditorMark& mark, QSize imageSize);

// Rectangles: the eight handles 0…7 (top-left clockwise to left-middle); arrows: tail, tip; others: none.
std::vector<QPointF> handles(const EditorMark& mark);

// Whether a press at `at` selects the mark; tolerance in image pixels. Mosaic marks are never hit.
bool hits(const EditorMark& mark, QPointF at, double tolerance, QSize imageSize);

// No handle: the mark moved by end − start, clamped so that its box stays in the image (a text mark
// without textWidth first gets the width it had at its old position). With a handle: that handle dragged
// to end (rectangles and arrows; changes below 2 pixels of extent are ignored). Others unchanged.
EditorMark transformed(const EditorMark& mark, std::optional<int> handle, QPointF start, QPointF end,
                       QSize imageSize);

} // namespace EditorGeometry

} // namespace pegwillow
