#pragma once

#include "editor/EditorTool.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QString>

#include <optional>
#include <vector>

namespace pegwillow {

// One annotation, in image pixel coordinates (origin top-left, y down).
// rectangle: box of first and last point; arrow: tail (first) to tip (last); mosaic: brush stroke along
// all points (a round dab when they are all equal); text: first point is the box's top-left corner.
// A mark without points is legal and draws nothing.
struct EditorMark {
    EditorTool tool = EditorTool::rectangle;
    std::vector<QPointF> points;
    int size = 1; // 0 small, 1 medium, 2 large; other values are clamped where used
    bool filled = false;
    QColor color = QColor(255, 0, 0); // text colour; shapes are always red
    QString text;                     // text marks only
    std::optional<double> textWidth;  // wrap width; absent: up to the image's right edge

    // A mark of `tool` through `points`, the other fields at their defaults.
    static EditorMark made(EditorTool tool, std::vector<QPointF> points, int size = 1, bool filled = false);

    // Exact comparison of every field (points compared exactly, not fuzzily).
    bool operator==(const EditorMark& other) const;
};

// What background work receives: an immutable copy taken on the main thread.
struct EditorSnapshot {
    QImage image;
    std::vector<EditorMark> marks;
    int revision = 0;
};

} // namespace pegwillow
