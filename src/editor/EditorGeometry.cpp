#include "editor/EditorGeometry.h"

#include "editor/EditorRenderer.h"
#include "editor/EditorTextLayout.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pegwillow {

namespace EditorGeometry {

namespace {

bool usable(QPointF p) {
    return std::isfinite(p.x()) && std::isfinite(p.y()) && std::abs(p.x()) <= maxCoordinate &&
           std::abs(p.y()) <= maxCoordinate;
}

// Half-open: the right and bottom edges are outside; a box of negative size holds nothing.
bool holds(const QRectF& box, QPointF p) {
    return box.width() >= 0 && box.height() >= 0 && box.left() <= p.x() && p.x() < box.right() &&
           box.top() <= p.y() && p.y() < box.bottom();
}

double strokeWidth(const EditorMark& mark) {
    return EditorRenderer::widths[std::size_t(EditorRenderer::clampedSize(mark.size))];
}

double cross(QPointF o, QPointF a, QPointF b) {
    return (a.x() - o.x()) * (b.y() - o.y()) - (a.y() - o.y()) * (b.x() - o.x());
}

// Inside a triangle of either orientation (non-zero winding), edges included.
bool inTriangle(const std::array<QPointF, 3>& t, QPointF p) {
    const double d0 = cross(t[0], t[1], p);
    const double d1 = cross(t[1], t[2], p);
    const double d2 = cross(t[2], t[0], p);
    const bool negative = d0 < 0 || d1 < 0 || d2 < 0;
    const bool positive = d0 > 0 || d1 > 0 || d2 > 0;
    return !(negative && positive);
}

bool hitsArrow(const EditorMark& mark, QPointF p, double tolerance) {
    if (mark.points.empty())
        return false;
    const QPointF a = mark.points.front();
    const QPointF b = mark.points.back();
    const double w = strokeWidth(mark);
    const QPointF d = b - a;
    const double length2 = QPointF::dotProduct(d, d);
    const double s = length2 > 0 ? std::clamp(QPointF::dotProduct(p - a, d) / length2, 0.0, 1.0) : 0.0;
    const QPointF nearest = a + s * d;
    if (std::hypot(p.x() - nearest.x(), p.y() - nearest.y()) <= tolerance + w / 2)
        return true;
    return inTriangle(arrowHead(a, b, w), p);
}

bool hitsRectangle(const EditorMark& mark, QPointF p, double tolerance) {
    const QRectF box = spannedBox(mark);
    const double m = tolerance + strokeWidth(mark) / 2;
    if (!holds(box.adjusted(-m, -m, m, m), p))
        return false;
    if (mark.filled)
        return true;
    // Too small to shrink: the shrunk box is empty, so the whole grown box counts as outline.
    return !holds(box.adjusted(m, m, -m, -m), p);
}

} // namespace

bool usable(const EditorMark& mark) {
    return std::all_of(mark.points.begin(), mark.points.end(), [](QPointF p) { return usable(p); });
}

QRectF spannedBox(const EditorMark& mark) {
    if (mark.points.empty())
        return {};
    const QPointF a = mark.points.front();
    const QPointF b = mark.points.back();
    return QRectF(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                  QPointF(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

std::array<QPointF, 3> arrowHead(QPointF a, QPointF b, double width) {
    const double theta = std::atan2(b.y() - a.y(), b.x() - a.x());
    const double length = width * 4 + 12;
    constexpr double half = std::numbers::pi / 6;
    return {b, b - length * QPointF(std::cos(theta - half), std::sin(theta - half)),
            b - length * QPointF(std::cos(theta + half), std::sin(theta + half))};
}

double wrapWidth(const EditorMark& mark, QSize imageSize) {
    if (mark.textWidth && std::isfinite(*mark.textWidth) && *mark.textWidth > 0)
        return std::min(*mark.textWidth, maxCoordinate);
    const double x = mark.points.empty() ? 0 : mark.points.front().x();
    return std::max(imageSize.width() - x, minimumWrapWidth);
}

QRectF bounds(const EditorMark& mark, QSize imageSize) {
    if (mark.points.empty() || !usable(mark))
        return {};
    if (mark.tool != EditorTool::text)
        return spannedBox(mark);
    const QPointF p = mark.points.front();
    const double width = wrapWidth(mark, imageSize);
    const QSizeF used = EditorTextLayout::measure(
        mark.text, EditorRenderer::fonts[std::size_t(EditorRenderer::clampedSize(mark.size))], width,
        textHeightLimit);
    return QRectF(p, QSizeF(std::min(width, std::max(std::ceil(used.width()), minimumTextBox)),
                            std::max(std::ceil(used.height()), minimumTextBox)));
}

std::vector<QPointF> handles(const EditorMark& mark) {
    if (!usable(mark))
        return {};
    switch (mark.tool) {
    case EditorTool::rectangle: {
        const QRectF b = spannedBox(mark);
        const double midX = (b.left() + b.right()) / 2;
        const double midY = (b.top() + b.bottom()) / 2;
        return {{b.left(), b.top()},     {midX, b.top()},    {b.right(), b.top()},   {b.right(), midY},
                {b.right(), b.bottom()}, {midX, b.bottom()}, {b.left(), b.bottom()}, {b.left(), midY}};
    }
    case EditorTool::arrow:
        if (mark.points.empty())
            return {};
        return {mark.points.front(), mark.points.back()};
    case EditorTool::mosaic:
    case EditorTool::text:
        return {};
    }
    return {};
}

bool hits(const EditorMark& mark, QPointF at, double tolerance, QSize imageSize) {
    if (!usable(at) || !usable(mark) || !std::isfinite(tolerance))
        return false;
    switch (mark.tool) {
    case EditorTool::arrow:
        return hitsArrow(mark, at, tolerance);
    case EditorTool::text:
        return !mark.points.empty() &&
               holds(bounds(mark, imageSize).adjusted(-tolerance, -tolerance, tolerance, tolerance), at);
    case EditorTool::rectangle:
        return hitsRectangle(mark, at, tolerance);
    case EditorTool::mosaic:
        return false;
    }
    return false;
}

EditorMark transformed(const EditorMark& mark, std::optional<int> handle, QPointF start, QPointF end,
                       QSize imageSize) {
    if (!usable(mark) || !usable(end) || (!handle && !usable(start)))
        return mark;
    EditorMark result = mark;
    if (!handle) {
        const QRectF box = bounds(mark, imageSize);
        const double dx = end.x() - start.x();
        const double dy = end.y() - start.y();
        // Keeping the left (top) edge inside wins over keeping the right (bottom) edge inside.
        const double stepX =
            std::max(-box.left(), std::min(dx, std::max(imageSize.width() - box.right(), 0.0)));
        const double stepY =
            std::max(-box.top(), std::min(dy, std::max(imageSize.height() - box.bottom(), 0.0)));
        // Fixed before the move, so that the line breaks stay as they were.
        if (mark.tool == EditorTool::text && !mark.textWidth)
            result.textWidth = std::max(imageSize.width() - box.left(), minimumWrapWidth);
        for (QPointF& p : result.points)
            p += QPointF(stepX, stepY);
        return result;
    }
    switch (mark.tool) {
    case EditorTool::rectangle: {
        const QRectF b = spannedBox(mark);
        const int h = *handle;
        const double left = (h == 0 || h == 6 || h == 7) ? end.x() : b.left();
        const double right = (h == 2 || h == 3 || h == 4) ? end.x() : b.right();
        const double top = (h == 0 || h == 1 || h == 2) ? end.y() : b.top();
        const double bottom = (h == 4 || h == 5 || h == 6) ? end.y() : b.bottom();
        // Past the opposite edge simply flips the box.
        if (std::abs(right - left) < minimumResizedExtent || std::abs(bottom - top) < minimumResizedExtent)
            return mark;
        result.points = {QPointF(left, top), QPointF(right, bottom)};
        return result;
    }
    case EditorTool::arrow: {
        if (mark.points.empty())
            return mark;
        const bool tail = *handle == 0;
        const QPointF other = tail ? mark.points.back() : mark.points.front();
        if (std::hypot(end.x() - other.x(), end.y() - other.y()) < minimumResizedExtent)
            return mark;
        (tail ? result.points.front() : result.points.back()) = end;
        return result;
    }
    case EditorTool::mosaic:
    case EditorTool::text:
        return mark;
    }
    return mark;
}

} // namespace EditorGeometry

} // namespace pegwillow
