#include "app/LinePanel.h"

#include "line/Layout.h"
#include "platform/OverlayWindow.h"
#include "platform/WindowShape.h"

#include <QResizeEvent>
#include <QWheelEvent>

namespace pegwillow {

LinePanel::LinePanel(QWidget* content)
    : QWidget(nullptr)
    , content_(content) {
    OverlayWindow::configure(this, OverlayWindow::Level::floating);
    OverlayWindow::setIgnoresMouseEvents(this, true);
    setWindowTitle(QStringLiteral("Pegwillow"));
    new WindowShape(this);
    if (content_) {
        content_->setParent(this);
        content_->setGeometry(rect());
    }
}

std::optional<Screen> LinePanel::screenUnderPointer() {
    const std::vector<Screen> screens = Screens::shared().all();
    const QPointF pointer = Pointer::shared().location();
    for (const Screen& s : screens)
        if (mouseInRect(pointer, s.frame))
            return s;
    if (auto main = Screens::shared().main())
        return main;
    if (!screens.empty())
        return screens.front();
    return std::nullopt;
}

QRectF LinePanel::frameOn(const Screen& screen) {
    const QRectF vf = screen.visibleFrame;
    const double height = Layout::panelHeight(Layout::size());
    return {vf.x(), vf.y() + vf.height() - height, vf.width(), height};
}

void LinePanel::placeOnScreen(std::optional<Screen> screen) {
    if (!screen)
        screen = screenUnderPointer();
    if (!screen)
        return;
    screen_ = screen;
    const QRectF frame = frameOn(*screen);
    if (frame == frame_)
        return;
    frame_ = frame;
    const QRect geometry = Screens::toQt(frame).toAlignedRect();
    setGeometry(geometry);
    // A hidden window gets its resize event only when shown; the content needs its size now.
    if (content_)
        content_->setGeometry(QRect(QPoint(0, 0), geometry.size()));
    update();
}

bool LinePanel::hasScreen() const {
    if (!screen_)
        return false;
    for (const Screen& s : Screens::shared().all())
        if (s.name == screen_->name)
            return true;
    return false;
}

void LinePanel::setIgnoresMouseEvents(bool ignores) {
    if (ignores == ignoresMouse_)
        return;
    ignoresMouse_ = ignores;
    OverlayWindow::setIgnoresMouseEvents(this, ignores);
}

void LinePanel::orderFrontRegardless() {
    OverlayWindow::orderFrontRegardless(this);
}

void LinePanel::orderOut() {
    hide();
}

void LinePanel::wheelEvent(QWheelEvent* event) {
    if (onScroll) {
        onScroll(event);
        event->accept();
        return;
    }
    QWidget::wheelEvent(event);
}

void LinePanel::resizeEvent(QResizeEvent* event) {
    if (content_)
        content_->setGeometry(QRect(QPoint(0, 0), event->size()));
    QWidget::resizeEvent(event);
}

} // namespace pegwillow
