#include "platform/Screens.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace pegwillow {

namespace {

// The primary screen in Qt's space, whose origin is the virtual desktop's top left: the global space
// has its origin at this screen's bottom left, wherever the screen lies.
QRectF primaryOnQt() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? QRectF(primary->geometry()) : QRectF();
}

class QtScreens final : public Screens {
public:
    std::vector<Screen> all() const override {
        std::vector<Screen> out;
        QList<QScreen*> list = QGuiApplication::screens();
        // The primary screen comes first, as the system's order has it.
        if (QScreen* primary = QGuiApplication::primaryScreen()) {
            list.removeAll(primary);
            list.prepend(primary);
        }
        for (QScreen* s : list)
            out.push_back(describe(s));
        return out;
    }
    std::optional<Screen> main() const override {
        if (QScreen* s = QGuiApplication::primaryScreen())
            return describe(s);
        return std::nullopt;
    }

private:
    static Screen describe(QScreen* s) {
        return {s->name(), fromQt(QRectF(s->geometry())), fromQt(QRectF(s->availableGeometry())),
                s->devicePixelRatio()};
    }
};

class QtPointer final : public Pointer {
public:
    QPointF location() const override { return Screens::pointFromQt(QPointF(QCursor::pos())); }
};

QtScreens qtScreens;
QtPointer qtPointer;
Screens* sharedScreens = &qtScreens;
Pointer* sharedPointer = &qtPointer;

} // namespace

bool mouseInRect(QPointF p, const QRectF& r) {
    return p.x() >= r.x() && p.x() < r.x() + r.width() && p.y() > r.y() && p.y() <= r.y() + r.height();
}

Screens& Screens::shared() {
    return *sharedScreens;
}
void Screens::setShared(Screens* s) {
    sharedScreens = s ? s : &qtScreens;
}
Pointer& Pointer::shared() {
    return *sharedPointer;
}
void Pointer::setShared(Pointer* p) {
    sharedPointer = p ? p : &qtPointer;
}

QRectF Screens::toQt(const QRectF& g) {
    const QRectF p = primaryOnQt();
    return {p.x() + g.x(), p.bottom() - g.y() - g.height(), g.width(), g.height()};
}
QRectF Screens::fromQt(const QRectF& q) {
    const QRectF p = primaryOnQt();
    return {q.x() - p.x(), p.bottom() - q.y() - q.height(), q.width(), q.height()};
}
QPointF Screens::pointFromQt(QPointF q) {
    const QRectF p = primaryOnQt();
    return {q.x() - p.x(), p.bottom() - q.y()};
}
QRectF Screens::toDevicePixels(const Screen& screen) {
    const QRectF qt = toQt(screen.frame);
    return {qt.topLeft(), qt.size() * screen.backingScale};
}
QPointF Screens::pointToQt(QPointF g) {
    const QRectF p = primaryOnQt();
    return {p.x() + g.x(), p.bottom() - g.y()};
}

} // namespace pegwillow
