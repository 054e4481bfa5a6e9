#include "editor/EditorMark.h"

#include <algorithm>

namespace pegwillow {

bool EditorMark::operator==(const EditorMark& other) const {
    // QPointF's own == is fuzzy; a mark moved by a fraction of a pixel is a different mark.
    const auto samePoint = [](QPointF a, QPointF b) { return a.x() == b.x() && a.y() == b.y(); };
    return tool == other.tool &&
           std::equal(points.begin(), points.end(), other.points.begin(), other.points.end(), samePoint) &&
           size == other.size && filled == other.filled && color == other.color && text == other.text &&
           textWidth == other.textWidth;
}

} // namespace pegwillow
