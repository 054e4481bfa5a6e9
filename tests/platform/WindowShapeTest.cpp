// Cutting translucent windows to what they paint, against the real X server the pasteboard tests' main
// starts; a compositing manager is played by a raw xcb connection owning its selection.

#include "platform/WindowShape.h"
#include "platform/Compositor.h"
#include "platform/Xcb.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QWidget>

#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

template <typename T> using Reply = XcbReply<T>;

QRegion regionOf(const std::vector<QRect>& rects) {
    QRegion region;
    for (const QRect& r : rects)
        region += r;
    return region;
}

// Every rectangle given out must be disjoint from the others: X adds overlapping ones up anyway, but the
// merging below would be wrong if they overlapped.
int overlapArea(const std::vector<QRect>& rects) {
    int total = 0;
    for (const QRect& r : rects)
        total += r.width() * r.height();
    int covered = 0;
    for (const QRect& r : regionOf(rects))
        covered += r.width() * r.height();
    return total - covered;
}

TEST(WindowShapeRects, KeepsWhatIsOpaqueEnoughAndMergesRepeatedRows) {
    QImage image(60, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.fillRect(QRect(10, 5, 20, 10), QColor(200, 0, 0));                         // a card
        p.fillRect(QRect(40, 5, 10, 30), QColor(255, 255, 255, 80));                 // glass, above the limit
        p.fillRect(QRect(10, 20, 20, 10), QColor(0, 0, 0, 40));                      // a shadow, below it
        p.fillRect(QRect(0, 38, 60, 2), QColor(0, 0, 0, WindowShape::visibleAlpha)); // just at it
    }
    const std::vector<QRect> rects = WindowShape::paintedRects(image, image.rect());
    const QRegion expected = QRegion(10, 5, 20, 10) + QRegion(40, 5, 10, 30) + QRegion(0, 38, 60, 2);
    EXPECT_EQ(regionOf(rects), expected);
    EXPECT_EQ(overlapArea(rects), 0);
    // Ten identical rows of two runs make two rectangles, not twenty.
    EXPECT_LE(rects.size(), 5u);

    // Only the asked-for area is looked at, clipped to the image.
    EXPECT_EQ(regionOf(WindowShape::paintedRects(image, QRect(0, 0, 35, 100))),
              QRegion(10, 5, 20, 10) + QRegion(0, 38, 35, 2));
    EXPECT_TRUE(WindowShape::paintedRects(image, QRect(0, 16, 35, 20)).empty());
    EXPECT_EQ(regionOf(WindowShape::paintedRects(image, QRect(0, 0, 60, 39))),
              QRegion(10, 5, 20, 10) + QRegion(40, 5, 10, 30) + QRegion(0, 38, 60, 1));
}

// Without blending the X server shows a pixel as stored: a kept soft edge is made opaque in its own colour
// (a grey rope's edge stays grey, not darkened), what the shape leaves out and what is opaque stay as they
// are. Pixels anywhere in a row, against the rule read pixel by pixel, as the scan passes over four at once.
TEST(WindowShapeRects, KeptSoftEdgesBecomeOpaqueInTheirOwnColour) {
    const struct {
        int alpha;
        bool changed;
    } cases[] = {{0, false}, {40, false}, {63, false}, {64, true}, {128, true}, {254, true}, {255, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alpha);
        QImage image(9, 3, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        const QRgb stored = qPremultiply(qRgba(150, 150, 150, c.alpha));
        reinterpret_cast<QRgb*>(image.scanLine(1))[5] = stored;
        const QRect changed = WindowShape::opaqueKept(image, image.rect());
        const QRgb now = image.pixel(5, 1);
        if (c.changed) {
            EXPECT_EQ(changed, QRect(5, 1, 1, 1));
            EXPECT_EQ(qAlpha(now), 255);
            EXPECT_NEAR(qRed(now), 150, 2);
        } else {
            EXPECT_TRUE(changed.isEmpty());
            EXPECT_EQ(reinterpret_cast<const QRgb*>(image.constScanLine(1))[5], stored);
        }
    }

    std::mt19937 random(5);
    for (int round = 0; round < 30; ++round) {
        const int width = 1 + int(random() % 70), height = 1 + int(random() % 4);
        QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int pick = int(random() % 4);
                const int alpha = pick == 0 ? 0 : pick == 1 ? 255 : int(random() % 256);
                reinterpret_cast<QRgb*>(image.scanLine(y))[x] = qPremultiply(qRgba(90, 200, 30, alpha));
            }
        const QImage before = image.copy();
        const QRect area = image.rect().adjusted(int(random() % 3), 0, 0, 0);
        QRect expected;
        for (int y = 0; y < height; ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const int alpha = qAlpha(before.pixel(x, y));
                if (alpha >= WindowShape::visibleAlpha && alpha < 255)
                    expected |= QRect(x, y, 1, 1);
            }
        EXPECT_EQ(WindowShape::opaqueKept(image, area), expected) << "round " << round;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const QRgb was = reinterpret_cast<const QRgb*>(before.constScanLine(y))[x];
                const QRgb is = reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
                const bool soft =
                    area.contains(x, y) && qAlpha(was) >= WindowShape::visibleAlpha && qAlpha(was) < 255;
                EXPECT_EQ(is, soft ? (qUnpremultiply(was) | 0xFF000000u) : was)
                    << "round " << round << " at " << x << ", " << y;
            }
    }
    QImage plain(4, 1, QImage::Format_ARGB32);
    plain.fill(qRgba(10, 10, 10, 100));
    EXPECT_TRUE(WindowShape::opaqueKept(plain, plain.rect()).isEmpty()) << "only premultiplied images";
}

// Runs that start and end anywhere, against the rule read pixel by pixel: the scan looks at many pixels at
// a time, and the edges of those blocks must not move or split a run.
TEST(WindowShapeRects, RunsEndWhereThePixelsDoWhereverTheyFall) {
    std::mt19937 random(11);
    for (int round = 0; round < 40; ++round) {
        const int width = 1 + int(random() % 150), height = 1 + int(random() % 9);
        QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width;) {
                const int length = 1 + int(random() % 40);
                const int alpha = round % 3 == 0 ? int(random() % 256) : (random() % 2 ? 255 : 0);
                for (int i = x; i < std::min(width, x + length); ++i)
                    line[i] = qPremultiply(qRgba(255, 255, 255, alpha));
                x += length;
            }
        }
        const QRect area = round % 2 ? image.rect() : image.rect().adjusted(int(random() % 5), 0, 0, 0);
        QRegion expected;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (qAlpha(image.pixel(x, y)) >= WindowShape::visibleAlpha)
                    expected += QRect(x, y, 1, 1);
        const std::vector<QRect> rects = WindowShape::paintedRects(image, area);
        EXPECT_EQ(regionOf(rects), expected) << "round " << round << ", " << width << " × " << height;
        EXPECT_EQ(overlapArea(rects), 0) << "round " << round;
    }
}

// Plays a compositing manager: owns _NET_WM_CM_S0 while it lives.
class FakeCompositor {
public:
    FakeCompositor()
        : c_(xcb_connect(nullptr, nullptr)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        const char name[] = "_NET_WM_CM_S0";
        Reply<xcb_intern_atom_reply_t> atom(
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, sizeof name - 1, name), nullptr));
        xcb_set_selection_owner(c_, window_, atom->atom, XCB_CURRENT_TIME);
        xcb_flush(c_);
    }
    // Quitting: the connection closes, and the selection goes with it.
    ~FakeCompositor() { xcb_disconnect(c_); }

private:
    xcb_connection_t* c_;
    xcb_window_t window_;
};

class Painted final : public QWidget {
public:
    Painted() {
        setAttribute(Qt::WA_TranslucentBackground);
        setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setGeometry(100, 100, 200, 100);
    }
    QRect square{20, 30, 40, 40};
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(square, Qt::red);
        ++paints;
    }
};

struct Shape {
    bool shaped = false;
    QRegion region;
};

Shape boundingShape(QWidget& widget) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    const auto window = xcb_window_t(widget.winId());
    Shape shape;
    Reply<xcb_shape_query_extents_reply_t> extents(
        xcb_shape_query_extents_reply(c, xcb_shape_query_extents(c, window), nullptr));
    shape.shaped = extents && extents->bounding_shaped;
    Reply<xcb_shape_get_rectangles_reply_t> reply(xcb_shape_get_rectangles_reply(
        c, xcb_shape_get_rectangles(c, window, XCB_SHAPE_SK_BOUNDING), nullptr));
    if (reply) {
        const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(reply.get());
        for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply.get()); ++i)
            shape.region += QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    }
    return shape;
}

TEST(WindowShapeX11, FollowsThePaintingAndTheCompositorComingAndGoing) {
    // Nothing composites this X server to begin with.
    ASSERT_TRUE(spinUntil([] { return !Compositor::shared().isActive(); }));
    Painted widget;
    new WindowShape(&widget);
    widget.show();
    ASSERT_TRUE(spinUntil([&] { return widget.paints > 0; }));
    // Cut before it was first seen, and to the square alone.
    EXPECT_EQ(boundingShape(widget).region, QRegion(20, 30, 40, 40));

    widget.square = QRect(120, 10, 30, 60);
    const int before = widget.paints;
    widget.update();
    ASSERT_TRUE(spinUntil([&] { return widget.paints > before; }));
    ASSERT_TRUE(spinUntil([&] { return boundingShape(widget).region == QRegion(120, 10, 30, 60); }))
        << "the shape did not follow the square";

    int changes = 0;
    QObject::connect(&Compositor::shared(), &Compositor::changed, &widget, [&] { ++changes; });
    {
        FakeCompositor compositor;
        ASSERT_TRUE(spinUntil([] { return Compositor::shared().isActive(); }));
        // The compositor blends: the window is whole again.
        EXPECT_TRUE(spinUntil([&] { return !boundingShape(widget).shaped; }));
    }
    ASSERT_TRUE(spinUntil([] { return !Compositor::shared().isActive(); }));
    EXPECT_TRUE(spinUntil([&] { return boundingShape(widget).region == QRegion(120, 10, 30, 60); }))
        << "the window was not cut again when the compositor quit";
    EXPECT_EQ(changes, 2);
}

} // namespace
