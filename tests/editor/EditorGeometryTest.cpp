#include "editor/EditorGeometry.h"
#include "editor/EditorRenderer.h"
#include "editor/EditorTextLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace pegwillow;

namespace {

EditorMark mark(EditorTool tool, std::vector<QPointF> points, int size = 0, bool filled = false) {
    return EditorMark::made(tool, std::move(points), size, filled);
}

EditorMark textMark(QPointF at, const QString& text, std::optional<double> width = std::nullopt) {
    EditorMark m = mark(EditorTool::text, {at});
    m.text = text;
    m.textWidth = width;
    return m;
}

const QSize image(2000, 1000);

// Point for point, bit for bit: NaN equals NaN here.
bool samePoints(const EditorMark& a, const EditorMark& b) {
    return a.points.size() == b.points.size() &&
           std::memcmp(a.points.data(), b.points.data(), a.points.size() * sizeof(QPointF)) == 0;
}

} // namespace

TEST(EditorGeometryTest, BoundsOfShapesSpanFirstAndLastPoint) {
    EXPECT_EQ(EditorGeometry::bounds(mark(EditorTool::rectangle, {{50, 80}, {10, 20}}), image),
              QRectF(10, 20, 40, 60));
    // Middle points and the brush width are not part of it.
    EXPECT_EQ(EditorGeometry::bounds(mark(EditorTool::mosaic, {{5, 5}, {900, 900}, {10, 30}}, 2), image),
              QRectF(5, 5, 5, 25));
    for (EditorTool tool : allEditorTools)
        EXPECT_EQ(EditorGeometry::bounds(mark(tool, {}), image), QRectF(0, 0, 0, 0));
}

TEST(EditorGeometryTest, TextBoundsWrapAtTheRightEdge) {
    const QString words = QStringLiteral("Wrap these words");
    const QSizeF oneLine = EditorTextLayout::measure(words, 24, 10'000, 100'000);

    const QRectF wide = EditorGeometry::bounds(textMark({100, 50}, words), image);
    EXPECT_EQ(wide.topLeft(), QPointF(100, 50));
    EXPECT_EQ(wide.width(), std::ceil(oneLine.width()));
    EXPECT_EQ(wide.height(), std::ceil(oneLine.height()));

    // 10 pixels from the right edge: wrapped into many lines, no wider than 10.
    const QRectF narrow = EditorGeometry::bounds(textMark({1990, 0}, words), image);
    EXPECT_LE(narrow.width(), 10);
    EXPECT_GE(narrow.height(), 5 * oneLine.height());
    EXPECT_EQ(narrow.height(), std::ceil(EditorTextLayout::measure(words, 24, 10, 100'000).height()));

    // Less than a pixel from the edge wraps at 1 pixel.
    const QRectF edge = EditorGeometry::bounds(textMark({1999.5, 0}, words), image);
    EXPECT_EQ(edge.width(), 1);
    EXPECT_EQ(edge.height(), std::ceil(EditorTextLayout::measure(words, 24, 1, 100'000).height()));

    // A fixed width wins over the edge; an empty text is at least 2 × 2.
    EXPECT_LE(EditorGeometry::bounds(textMark({10, 0}, words, 60.0), image).width(), 60);
    EXPECT_EQ(EditorGeometry::bounds(textMark({10, 0}, ""), image).size(),
              QSizeF(2, std::ceil(oneLine.height())));
}

TEST(EditorGeometryTest, Handles) {
    const auto handles = EditorGeometry::handles(mark(EditorTool::rectangle, {{100, 60}, {0, 0}}));
    const std::vector<QPointF> expected = {{0, 0},    {50, 0},  {100, 0}, {100, 30},
                                           {100, 60}, {50, 60}, {0, 60},  {0, 30}};
    EXPECT_EQ(handles, expected);
    EXPECT_EQ(EditorGeometry::handles(mark(EditorTool::rectangle, {})), std::vector<QPointF>(8, QPointF()));
    EXPECT_EQ(EditorGeometry::handles(mark(EditorTool::arrow, {{1, 2}, {5, 5}, {3, 4}})),
              (std::vector<QPointF>{{1, 2}, {3, 4}}));
    EXPECT_TRUE(EditorGeometry::handles(mark(EditorTool::arrow, {})).empty());
    EXPECT_TRUE(EditorGeometry::handles(mark(EditorTool::mosaic, {{1, 2}, {3, 4}})).empty());
    EXPECT_TRUE(EditorGeometry::handles(textMark({1, 2}, "x")).empty());
}

TEST(EditorGeometryTest, RectangleHits) {
    // 3 pixels wide, 100 × 100, tolerance 5: the outline band is 6.5 pixels either side of an edge.
    const EditorMark outline = mark(EditorTool::rectangle, {{200, 200}, {100, 100}});
    EditorMark filled = outline;
    filled.filled = true;
    struct Case {
        QPointF at;
        bool outline;
        bool filled;
    };
    const std::vector<Case> cases = {
        {{150, 150}, false, true}, // centre
        {{106, 150}, true, true},  // 6 inside the left edge
        {{107, 150}, false, true}, // 7 inside
        {{94, 150}, true, true},   // 6 outside
        {{93, 150}, false, false}, // 7 outside
        {{150, 206}, true, true},  // 6 below the bottom edge
        {{150, 207}, false, false},
        {{193.4, 150}, false, true}, // the shrunk box is half-open: 193.5 is already band
        {{193.5, 150}, true, true},
        {{206.4, 150}, true, true},
        {{206.5, 150}, false, false}, // the grown box's right edge is outside
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EditorGeometry::hits(outline, c.at, 5, image), c.outline) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(EditorGeometry::hits(filled, c.at, 5, image), c.filled) << c.at.x() << "," << c.at.y();
    }
    // Too small to shrink: every point of the grown box is outline.
    EXPECT_TRUE(EditorGeometry::hits(mark(EditorTool::rectangle, {{10, 10}, {20, 20}}), {15, 15}, 5, image));
    // Without points: the empty box at the origin, grown by the margin.
    EXPECT_TRUE(EditorGeometry::hits(mark(EditorTool::rectangle, {}), {1, 1}, 5, image));
    EXPECT_FALSE(EditorGeometry::hits(mark(EditorTool::rectangle, {}), {7, 7}, 5, image));
}

TEST(EditorGeometryTest, ArrowHitsShaftAndHead) {
    // Size 0: width 3, head length 24, base corners at about (89.2, -2) and (89.2, 22).
    const EditorMark arrow = mark(EditorTool::arrow, {{10, 10}, {110, 10}});
    struct Case {
        QPointF at;
        bool hit;
    };
    const std::vector<Case> cases = {
        {{50, 10}, true},   {{50, 16.5}, true},  {{50, 16.6}, false}, // tolerance 5 + half width 1.5
        {{5, 10}, true},    {{3.4, 10}, false},                       // around the tail, clamped s = 0
        {{95, 20}, false},  {{92, 19}, true},                         // inside the head, off the shaft band
        {{90, -1.5}, true}, {{88, -1.5}, false},                      // near a base corner
        {{117, 10}, false}, {{116.4, 10}, true},                      // past the tip
    };
    for (const Case& c : cases)
        EXPECT_EQ(EditorGeometry::hits(arrow, c.at, 5, image), c.hit) << c.at.x() << "," << c.at.y();
    EXPECT_FALSE(EditorGeometry::hits(mark(EditorTool::arrow, {}), {0, 0}, 5, image));

    const auto head = EditorGeometry::arrowHead({10, 10}, {110, 10}, 3);
    EXPECT_EQ(head[0], QPointF(110, 10));
    EXPECT_NEAR(head[1].x(), 110 - 24 * std::cos(M_PI / 6), 1e-9);
    EXPECT_NEAR(head[1].y(), 22, 1e-9);
    EXPECT_NEAR(head[2].x(), 110 - 24 * std::cos(M_PI / 6), 1e-9);
    EXPECT_NEAR(head[2].y(), -2, 1e-9);
}

TEST(EditorGeometryTest, TextHitsItsGrownBoxAndMosaicNever) {
    const EditorMark text = textMark({100, 100}, "Hello");
    const QRectF box = EditorGeometry::bounds(text, image);
    EXPECT_TRUE(EditorGeometry::hits(text, box.center(), 0, image));
    EXPECT_TRUE(EditorGeometry::hits(text, {97, 100}, 3, image));
    EXPECT_FALSE(EditorGeometry::hits(text, {96.9, 100}, 3, image));
    EXPECT_FALSE(EditorGeometry::hits(text, {box.right(), 100}, 0, image));
    EXPECT_FALSE(EditorGeometry::hits(mark(EditorTool::mosaic, {{10, 10}, {50, 50}}), {30, 30}, 5, image));
}

TEST(EditorGeometryTest, MovingStaysInsideTheImage) {
    const EditorMark box = mark(EditorTool::rectangle, {{1900, 10}, {2000, 110}});
    struct Case {
        QPointF step;
        std::vector<QPointF> points;
    };
    const std::vector<Case> cases = {
        {{50, 0}, {{1900, 10}, {2000, 110}}},     // touches the right edge: stays
        {{-40, 5}, {{1860, 15}, {1960, 115}}},    // left works
        {{-5000, -5000}, {{0, 0}, {100, 100}}},   // clamped at the top-left
        {{0, 5000}, {{1900, 900}, {2000, 1000}}}, // clamped at the bottom
    };
    for (const Case& c : cases) {
        const EditorMark moved =
            EditorGeometry::transformed(box, std::nullopt, {500, 500}, QPointF(500, 500) + c.step, image);
        EXPECT_EQ(moved.points, c.points) << c.step.x() << "," << c.step.y();
    }
    // A text box that sticks out on the right may still move left, not further right.
    const EditorMark wide = textMark({1950, 10}, "A long line of text", 400.0);
    EXPECT_EQ(EditorGeometry::transformed(wide, std::nullopt, {0, 0}, {30, 0}, image).points[0],
              QPointF(1950, 10));
    EXPECT_EQ(EditorGeometry::transformed(wide, std::nullopt, {0, 0}, {-30, 0}, image).points[0],
              QPointF(1920, 10));
}

TEST(EditorGeometryTest, MovingTextFixesItsWidthFirst) {
    const EditorMark text = textMark({1500, 10}, "Keep these line breaks");
    const EditorMark moved = EditorGeometry::transformed(text, std::nullopt, {0, 0}, {-1000, 20}, image);
    ASSERT_TRUE(moved.textWidth);
    EXPECT_EQ(*moved.textWidth, 500);
    EXPECT_EQ(moved.points[0], QPointF(500, 30));
    EXPECT_EQ(EditorGeometry::bounds(moved, image).size(), EditorGeometry::bounds(text, image).size());
    // Other fields stay.
    EXPECT_EQ(moved.text, text.text);
    EXPECT_EQ(moved.size, text.size);
}

TEST(EditorGeometryTest, DraggingRectangleHandles) {
    const EditorMark box = mark(EditorTool::rectangle, {{100, 100}, {200, 150}}, 1, true);
    struct Case {
        int handle;
        QPointF end;
        std::vector<QPointF> points;
    };
    const std::vector<Case> cases = {
        {3, {101, 120}, {{100, 100}, {200, 150}}}, // 1 pixel right of the left edge: ignored
        {3, {102, 120}, {{100, 100}, {102, 150}}}, // 2 pixels: resized
        {3, {40, 0}, {{100, 100}, {40, 150}}},     // past the opposite edge: flipped
        {0, {90, 80}, {{90, 80}, {200, 150}}},
        {1, {0, 149}, {{100, 100}, {200, 150}}}, // 1 pixel high: ignored
        {5, {0, 300}, {{100, 100}, {200, 300}}},
        {6, {300, 90}, {{300, 100}, {200, 90}}},
        {7, {150, 0}, {{150, 100}, {200, 150}}},
    };
    for (const Case& c : cases) {
        const EditorMark dragged = EditorGeometry::transformed(box, c.handle, {0, 0}, c.end, image);
        EXPECT_EQ(dragged.points, c.points) << "handle " << c.handle;
        EXPECT_TRUE(dragged.filled);
        EXPECT_EQ(dragged.size, 1);
    }
}

TEST(EditorGeometryTest, DraggingArrowEnds) {
    const EditorMark arrow = mark(EditorTool::arrow, {{10, 10}, {110, 10}});
    EXPECT_EQ(EditorGeometry::transformed(arrow, 0, {}, {109, 11}, image).points,
              arrow.points); // onto the tip
    EXPECT_EQ(EditorGeometry::transformed(arrow, 0, {}, {50, 50}, image).points,
              (std::vector<QPointF>{{50, 50}, {110, 10}}));
    EXPECT_EQ(EditorGeometry::transformed(arrow, 1, {}, {12, 10}, image).points,
              (std::vector<QPointF>{{10, 10}, {12, 10}}));
    const EditorMark mosaic = mark(EditorTool::mosaic, {{10, 10}, {20, 20}});
    EXPECT_EQ(EditorGeometry::transformed(mosaic, 0, {}, {50, 50}, image), mosaic);
}

TEST(EditorGeometryTest, CorruptCoordinatesAreInert) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (EditorTool tool : allEditorTools) {
        for (const QPointF bad : {QPointF(nan, 0), QPointF(0, inf), QPointF(-1e300, 5)}) {
            EditorMark m = mark(tool, {{10, 10}, bad}, 99);
            m.text = "x";
            EXPECT_EQ(EditorGeometry::bounds(m, image), QRectF());
            EXPECT_TRUE(EditorGeometry::handles(m).empty());
            EXPECT_FALSE(EditorGeometry::hits(m, {10, 10}, 5, image));
            EXPECT_TRUE(samePoints(EditorGeometry::transformed(m, std::nullopt, {0, 0}, {5, 5}, image), m));
            EXPECT_TRUE(samePoints(EditorGeometry::transformed(m, 0, {0, 0}, {5, 5}, image), m));
        }
    }
    // A sane mark with a corrupt pointer position or size step.
    const EditorMark box = mark(EditorTool::rectangle, {{10, 10}, {50, 50}}, -7);
    EXPECT_FALSE(EditorGeometry::hits(box, {nan, 10}, 5, image));
    EXPECT_TRUE(EditorGeometry::hits(box, {10, 10}, 0, image)); // clamped to size 0
    EXPECT_EQ(EditorGeometry::transformed(box, std::nullopt, {0, 0}, {inf, 0}, image), box);
    // A corrupt text width falls back to the edge.
    EXPECT_EQ(EditorGeometry::wrapWidth(textMark({1500, 0}, "x", nan), image), 500);
    EXPECT_EQ(EditorGeometry::wrapWidth(textMark({1500, 0}, "x", -3.0), image), 500);
}
