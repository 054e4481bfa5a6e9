#include "editor/EditorMark.h"

#include <algorithm>
#include <utility>

namespace pegwillow {

EditorMark EditorMark::made(EditorTool tool, std::vector<QPointF> points, int size, bool filled) {
    EditorMark mark;
    mark.tool = tool;
    mark.points = std::move(points);
    mark.size = size;
    mark.filled = filled;
    return mark;
}

bool EditorMark::operator==(const EditorMark& other) const {
    // QPointF's own == is fuzzy; a mark moved by a fraction of a pixel is a different mark.
    const auto samePoint = [](QPointF a, QPointF b) { return a.x() == b.x() && a.y() == b.y(); };
    return tool == other.tool &&
           std::equal(points.begin(), points.end(), other.points.begin(), other.points.end(), samePoint) &&
           size == other.size && filled == other.filled && color == other.color && text == other.text &&
           textWidth == other.textWidth;
}

} // namespace pegwillow
