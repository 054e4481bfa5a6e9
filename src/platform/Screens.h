#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

class QScreen;

namespace pegwillow {

// A screen in the global space of the program: points, origin at the bottom left of the primary
// screen, y upward. QRectF here means (left, bottom, width, height) in that space: x() is the left
// edge and y() the bottom edge.
struct Screen {
    QString name;
    QRectF frame;
    QRectF visibleFrame;
    double backingScale = 1;
    bool operator==(const Screen&) const = default;
};

// The point-in-rectangle test of the global space: left and top edges inside, right and bottom outside.
// A pointer on a screen's top row of pixels lies on the screen's top edge (Qt's row 0 is y = height),
// so the top edge must count and the bottom one, which is the row below the screen, must not.
bool mouseInRect(QPointF point, const QRectF& rect);

class Screens {
public:
    virtual ~Screens() = default;
    virtual std::vector<Screen> all() const = 0; // the system's order, primary first
    virtual std::optional<Screen> main() const = 0;
    // The thickness of the top status bar when the desktop has none.
    static constexpr double statusBarThickness = 24;

    static Screens& shared();
    static void setShared(Screens* screens); // nullptr: the Qt screens

    // Converting between the global space and Qt's top-left one (the primary screen's bottom left as the
    // pivot).
    static QRectF toQt(const QRectF& global);
    static QRectF fromQt(const QRectF& qt);
    static QPointF pointFromQt(QPointF qt);
    static QPointF pointToQt(QPointF global);
    // A screen in the window system's own pixels (the X root window's space): Qt keeps each screen's
    // origin in those pixels and divides only its size by the scale factor.
    static QRectF toDevicePixels(const Screen& screen);
};

class Pointer {
public:
    virtual ~Pointer() = default;
    virtual QPointF location() const = 0; // global space

    static Pointer& shared();
    static void setShared(Pointer* pointer);
};

} // namespace pegwillow
